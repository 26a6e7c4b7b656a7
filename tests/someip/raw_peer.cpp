#include "tests/someip/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace qiva::someip::testing {
namespace {

sockaddr_in address_of(const std::string& address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (address.empty()) {
        peer.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return peer;
}

void check(int result, const char* what) {
    if (result < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

std::uint16_t bound_port(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    check(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size), "getsockname");
    return ntohs(local.sin_port);
}

bool readable(int fd, std::chrono::milliseconds timeout) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

Bytes message(Header header, const Bytes& payload) {
    Bytes out = raw_header(with_payload_size(header, payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes raw_header(const Header& header) {
    const Header_bytes encoded = encode_header(header);
    return Bytes(encoded.begin(), encoded.end());
}

Header header_of(const Bytes& message) {
    if (message.size() < header_size) {
        throw std::invalid_argument("shorter than a header");
    }
    return decode_header(message.data());
}

Raw_tcp::Raw_tcp(const std::string& address, std::uint16_t port, const std::string& local)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    check(fd_, "socket");
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!local.empty()) {
        const sockaddr_in from = address_of(local, 0);
        check(::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from), "bind");
    }
    const sockaddr_in to = address_of(address, port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "connect");
    }
}

Raw_tcp::~Raw_tcp() {
    ::close(fd_);
}

void Raw_tcp::send(const Bytes& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        check(static_cast<int>(written), "send");
        sent += static_cast<std::size_t>(written);
    }
}

std::optional<Bytes> Raw_tcp::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (received_.size() >= header_size) {
            const std::size_t size = header_of(received_).message_size();
            if (received_.size() >= size) {
                Bytes whole(received_.begin(), received_.begin() + static_cast<long>(size));
                received_.erase(received_.begin(), received_.begin() + static_cast<long>(size));
                return whole;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(fd_, left)) {
            return std::nullopt;
        }
        std::uint8_t buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        received_.insert(received_.end(), buffer, buffer + got);
    }
}

bool Raw_tcp::ends_within(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readable(fd_, left)) {
            return false;
        }
        std::uint8_t buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return true;
        }
    }
}

std::uint16_t Raw_tcp::local_port() const {
    return bound_port(fd_);
}

Raw_udp::Raw_udp(const std::string& local) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    check(fd_, "socket");
    const sockaddr_in from = address_of(local, 0);
    check(::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from), "bind");
}

Raw_udp::Raw_udp(const std::string& local, std::uint16_t port, const std::string& interface)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    check(fd_, "socket");
    const int on = 1;
    check(::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), "SO_REUSEADDR");
    const sockaddr_in at = address_of(local, port);
    check(::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at), "bind");
    if (!interface.empty()) {
        ip_mreq membership{};
        membership.imr_multiaddr = at.sin_addr;
        membership.imr_interface = address_of(interface, 0).sin_addr;
        check(::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership),
              "IP_ADD_MEMBERSHIP");
    }
}

Raw_udp::~Raw_udp() {
    ::close(fd_);
}

void Raw_udp::send_to(const std::string& address, std::uint16_t port, const Bytes& datagram) const {
    const sockaddr_in to = address_of(address, port);
    check(static_cast<int>(::sendto(fd_, datagram.data(), datagram.size(), 0,
                                    reinterpret_cast<const sockaddr*>(&to), sizeof to)),
          "sendto");
}

std::optional<Bytes> Raw_udp::receive(std::chrono::milliseconds timeout) const {
    if (!readable(fd_, timeout)) {
        return std::nullopt;
    }
    Bytes datagram(65536);
    const ssize_t got = ::recv(fd_, datagram.data(), datagram.size(), 0);
    if (got < 0) {
        return std::nullopt;
    }
    datagram.resize(static_cast<std::size_t>(got));
    return datagram;
}

std::optional<Datagram_from> Raw_udp::receive_from(std::chrono::milliseconds timeout) const {
    if (!readable(fd_, timeout)) {
        return std::nullopt;
    }
    Datagram_from datagram{{}, Bytes(65536)};
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    const ssize_t got = ::recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&sender), &size);
    if (got < 0) {
        return std::nullopt;
    }
    datagram.bytes.resize(static_cast<std::size_t>(got));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    datagram.address = text;
    return datagram;
}

std::uint16_t Raw_udp::port() const {
    return bound_port(fd_);
}

Raw_listener::Raw_listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    check(fd_, "socket");
    const sockaddr_in local = address_of("127.0.0.1", 0);
    check(::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local), "bind");
    check(::listen(fd_, 8), "listen");
}

Raw_listener::~Raw_listener() {
    ::close(fd_);
}

std::uint16_t Raw_listener::port() const {
    return bound_port(fd_);
}

int Raw_listener::accept(std::chrono::milliseconds timeout) const {
    if (!readable(fd_, timeout)) {
        return -1;
    }
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd, "socket");
    const sockaddr_in local = address_of("127.0.0.1", 0);
    check(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), "bind");
    const std::uint16_t port = bound_port(fd);
    ::close(fd);
    return port;
}

}  // namespace qiva::someip::testing
