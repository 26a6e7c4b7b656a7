// Plain sockets that speak SOME/IP byte by byte, for tests that send what no well-behaved peer
// would and look at exactly what comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/someip/header.h"

namespace qiva::someip::testing {

using Bytes = std::vector<std::uint8_t>;

// Header and payload, with the length field set for the payload.
Bytes message(Header header, const Bytes& payload = {});
// The header's 16 bytes as they are, length field included.
Bytes raw_header(const Header& header);
// The header of a received message.
Header header_of(const Bytes& message);

class Raw_tcp {
public:
    // Connects from `local` (any when empty); throws std::system_error when refused.
    Raw_tcp(const std::string& address, std::uint16_t port, const std::string& local = "");
    // Takes over a connected socket.
    explicit Raw_tcp(int connected) : fd_(connected) {}
    ~Raw_tcp();
    Raw_tcp(const Raw_tcp&) = delete;
    Raw_tcp& operator=(const Raw_tcp&) = delete;

    void send(const Bytes& bytes) const;
    // The next whole message; nothing on time-out or when the connection ended.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout);
    // True when the peer ended the connection within the time (bytes before the end are
    // skipped).
    bool ends_within(std::chrono::milliseconds timeout);
    std::uint16_t local_port() const;

private:
    int fd_;
    Bytes received_;
};

struct Datagram_from {
    std::string address;
    Bytes bytes;
};

class Raw_udp {
public:
    // Bound to `local` at a free port.
    explicit Raw_udp(const std::string& local = "127.0.0.1");
    // Bound to `local` at `port`, shared with other sockets there (as discovery's port is);
    // `local` may be a multicast group, joined on the interface of `interface`.
    Raw_udp(const std::string& local, std::uint16_t port, const std::string& interface = "");
    ~Raw_udp();
    Raw_udp(const Raw_udp&) = delete;
    Raw_udp& operator=(const Raw_udp&) = delete;

    void send_to(const std::string& address, std::uint16_t port, const Bytes& datagram) const;
    std::optional<Bytes> receive(std::chrono::milliseconds timeout) const;
    std::optional<Datagram_from> receive_from(std::chrono::milliseconds timeout) const;
    std::uint16_t port() const;

private:
    int fd_;
};

// A TCP listener on 127.0.0.1 at a free port; accepts one connection at a time.
class Raw_listener {
public:
    Raw_listener();
    ~Raw_listener();
    Raw_listener(const Raw_listener&) = delete;
    Raw_listener& operator=(const Raw_listener&) = delete;

    std::uint16_t port() const;
    // The accepted connection's socket, or -1 on time-out.
    int accept(std::chrono::milliseconds timeout) const;

private:
    int fd_;
};

// A port that nothing listens on.
std::uint16_t unused_port();

}  // namespace qiva::someip::testing
