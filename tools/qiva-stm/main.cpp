// qiva-stm: sends one state-change request to a component over the state-management control
// socket and prints the component's confirmation result (0 changed, 1 unchanged, 2 unknown).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/stm/component_client.h"
#include "platform/stm/control_protocol.h"

namespace {

// A "kPrepSD" may wait up to 10 s for a critical task before it is confirmed.
constexpr int kConfirmationTimeoutMs = 30000;

constexpr const char* kUsage =
    "usage: qiva-stm request <component> <state>\n"
    "Sends a state-change request to <component> over the state-management control socket\n"
    "(QIVA_PLATFORM_STM_SOCKET, default /tmp/qiva/stm.sock) and prints the confirmation\n"
    "result: 0 changed, 1 already there or not allowed now, 2 unknown state.\n"
    "Exit code 0 when a confirmation arrived, 1 otherwise, 2 on bad usage.\n";

// Prints the message on stderr and returns exit code 1, which main passes on.
int fail(const std::string& text) {
    std::fprintf(stderr, "qiva-stm: %s\n", text.c_str());
    return 1;
}

// Returns a connected stream socket, or -1 with errno set. connect's errno is saved across close,
// so the caller's strerror shows the real cause. A path that fills all of sun_path leaves no room
// for the terminator and is refused with ENAMETOOLONG.
int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Reads one byte at a time so nothing past the first newline is consumed. It stops at the newline,
// at kMaxLineLength bytes, on EOF or error, or when no byte arrives within the timeout; the
// timeout restarts for each byte. A partial reply is returned as it is and left to the decoder.
std::string read_reply(int fd) {
    std::string reply;
    char c = 0;
    while (reply.size() < ara::stm::protocol::kMaxLineLength) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, kConfirmationTimeoutMs) <= 0 || ::read(fd, &c, 1) != 1) {
            break;
        }
        reply += c;
        if (c == '\n') {
            break;
        }
    }
    return reply;
}

}  // namespace

// Exits 0 only when a confirmation decodes. A short send skips the read, and the resulting empty
// reply ends in the no-confirmation message.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 4 || std::strcmp(argv[1], "request") != 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const ara::stm::protocol::Request request{argv[2], argv[3]};
    if (!ara::stm::protocol::is_valid_name(request.component) ||
        !ara::stm::protocol::is_valid_name(request.state)) {
        return fail("component and state must be 1 to 64 printable characters without blanks");
    }
    const std::string path = ara::stm::control_socket_path();
    const int fd = connect_to(path);
    if (fd < 0) {
        return fail("cannot reach " + path + ": " + std::strerror(errno));
    }
    const std::string line = ara::stm::protocol::encode(request);
    const bool sent =
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    const std::string reply = sent ? read_reply(fd) : std::string();
    ::close(fd);
    if (const auto confirmation = ara::stm::protocol::decode_confirmation(reply)) {
        std::printf("%u\n", static_cast<unsigned>(confirmation->result));
        return 0;
    }
    // Prints the text after the prefix, up to the newline: "ERROR busy\n" prints "busy".
    if (reply.rfind("ERROR ", 0) == 0) {
        return fail(reply.substr(6, reply.find('\n') - 6));
    }
    return fail("no confirmation from " + request.component);
}
