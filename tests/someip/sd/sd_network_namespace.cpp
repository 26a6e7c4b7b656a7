/*
 * Moves the calling thread into a new network namespace with unshare and then brings up its
 * loopback interface with multicast enabled. A throwaway UDP socket serves only as the handle for
 * the two interface-flag ioctls. Every failure is returned as text naming the step and errno, and
 * an empty string means success.
 */
#include "tests/someip/sd/sd_network_namespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qiva::testing {

std::string enter_fresh_network_namespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
        // Creating a network namespace needs privilege, so unshare fails here without it.
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    }
    // Every 127/8 address is local once lo is up; multicast needs the flag as well.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::string("socket: ") + std::strerror(errno);
    }
    // The request is zeroed first, so copying at most IFNAMSIZ - 1 characters leaves the name
    // terminated.
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        failure = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
    } else {
        // The current flags are read first and then extended, so flags already set on lo stay set.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_MULTICAST);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
            failure = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
        }
    }
    ::close(fd);
    return failure;
}

}  // namespace qiva::testing
