/*
 * Sends service-manager notifications and checks whether a watchdog supervises this process,
 * reading only the environment. notify_service_manager builds the socket address from
 * NOTIFY_SOCKET through notify_address, opens a new datagram socket for each call, sends the text
 * once and closes the socket again. service_manager_watchdog_enabled checks WATCHDOG_USEC and
 * WATCHDOG_PID with parse_positive. Nothing is cached, so a change to the environment takes effect
 * on the next call.
 */
#include "platform/exec/service_manager_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace ara::exec {
namespace {

// A positive decimal number filling the whole text.
bool parse_positive(const char* text, unsigned long long& value) {
    // Checking the first character rejects leading whitespace and signs that strtoull would
    // otherwise accept, such as " 5" or "-1", which would wrap to a huge value.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    // errno is cleared so that ERANGE from an overflowing number is caught. The text "0" parses
    // but fails the value > 0 test, and "12x" fails the end test.
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && value > 0;
}

// The socket address NOTIFY_SOCKET names: a path, or an abstract name written with a leading
// '@'. False for anything else, including names too long for an address.
bool notify_address(sockaddr_un& address, socklen_t& length) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) {
        return false;
    }
    const std::size_t size = std::strlen(name);
    // A name of one character is only the prefix. The limit keeps at least one zeroed byte after
    // the name inside sun_path.
    if (size < 2 || size >= sizeof(address.sun_path)) {
        return false;
    }
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, size);
    // An abstract name starts with a NUL byte in place of '@' and the rest follows unchanged, so
    // "@foo" becomes NUL, 'f', 'o', 'o'.
    if (name[0] == '@') {
        address.sun_path[0] = '\0';
    }
    // The length counts the family field plus exactly size bytes, with no trailing NUL, because
    // every byte of an abstract name is significant. For example, "@foo" gives the offset plus 4.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
    return true;
}

}  // namespace

bool notify_service_manager(const std::string& state) noexcept {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!notify_address(address, length)) {
        return false;
    }
    // SOCK_CLOEXEC keeps the descriptor out of any program started by exec.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE in the process.
    const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
    // A partial send counts as failure.
    return sent == static_cast<ssize_t>(state.size());
}

bool service_manager_watchdog_enabled() noexcept {
    unsigned long long usec = 0;
    if (!parse_positive(std::getenv("WATCHDOG_USEC"), usec)) {
        return false;
    }
    const char* pid_text = std::getenv("WATCHDOG_PID");
    // Without WATCHDOG_PID, the watchdog is taken to apply to this process.
    if (pid_text == nullptr) {
        return true;
    }
    unsigned long long pid = 0;
    return parse_positive(pid_text, pid) && pid == static_cast<unsigned long long>(::getpid());
}

}  // namespace ara::exec
