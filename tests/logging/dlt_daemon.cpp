/*
 * Starts a dlt-daemon private to one test, and a dlt-receive that reads from it. The constructor
 * takes a free port on ::1, writes a configuration into the pipe directory and launches the daemon
 * with both. It then polls every 10 ms, for up to 10 s, until the FIFO there has a reader and the
 * port accepts connections; ready_ is set only then, and an early exit of the process ends the
 * wait. The destructor signals a daemon that is still running and waits up to 5 s.
 */
#include "tests/logging/dlt_daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace qiva::testing {
namespace {

using namespace std::chrono_literals;

sockaddr_in6 loopback(std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return address;
}

// The kernel's choice of a free port; released again for the DLT daemon to take.
std::uint16_t free_loopback_port() {
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in6 address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "no free port on ::1");
    }
    ::close(fd);
    return ntohs(address.sin6_port);
}

std::string write_config(const std::string& dir) {
    const std::string path = dir + "/dlt.conf";
    std::ofstream(path) << "ECUId = QTST\n"
                        << "LoggingMode = 0\n"
                        << "LoggingLevel = 6\n"
                        // A daemon started after the application resets its contexts to this
                        // level; the application logs at debug, so let everything through.
                        << "ContextLogLevel = 6\n"
                        << "ControlSocketPath = " << dir << "/dlt-ctrl.sock\n"
                        << "PersistanceStoragePath = " << dir << "\n"
                        << "BindAddress = ::1\n"
                        << "UDPConnectionSetup = 0\n";
    return path;
}

// A non-blocking open for writing succeeds only while someone reads the FIFO.
bool fifo_has_reader(const std::string& path) {
    // Under POSIX this open fails with ENXIO while the FIFO has no reader, and it also fails if
    // the FIFO does not exist yet.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool port_accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in6 address = loopback(port);
    // connect is tried only on a valid socket; a failure of either step counts as not accepting.
    const bool accepted =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return accepted;
}

}  // namespace

// Members initialise in declaration order (port_, then config_path_, then process_), so the port
// and the configuration file both exist before the command line is built.
Dlt_daemon::Dlt_daemon(const std::string& pipe_dir)
    : port_(free_loopback_port()),
      config_path_(write_config(pipe_dir)),
      process_({kDltDaemonProgram, "-c", config_path_, "-t", pipe_dir, "-p", std::to_string(port_)},
               {}) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fifo_has_reader(pipe_dir + "/dlt") && port_accepts(port_)) {
            ready_ = true;
            return;
        }
        // A daemon that has exited cannot become ready, so the wait ends here with ready_ still
        // false.
        if (process_.wait_for_exit(0ms)) {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

Dlt_daemon::~Dlt_daemon() {
    // Only a daemon that is still running gets the signal.
    if (!process_.wait_for_exit(0ms)) {
        process_.send_signal(SIGTERM);
        process_.wait_for_exit(5s);
    }
}

Dlt_viewer::Dlt_viewer(const Dlt_daemon& daemon)
    // dlt-receive writes through stdio; line buffering lets the test see each message at once.
    : process_({"/usr/bin/stdbuf", "-oL", kDltReceiveProgram, "-a", "-p",
                std::to_string(daemon.port()), "::1"},
               {}) {}

}  // namespace qiva::testing
