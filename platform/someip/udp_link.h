// The sending half of a UDP socket for any thread: one whole datagram per call, or nothing.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/someip/header.h"

namespace qiva::someip {

class Udp_link {
public:
    explicit Udp_link(int fd) : fd_(fd) {}
    Udp_link(const Udp_link&) = delete;
    Udp_link& operator=(const Udp_link&) = delete;

    // Header and payload as one datagram. False when it did not go: the link is closed or the
    // socket's buffer is full (a datagram may be lost on its way anyway).
    bool send_to(const sockaddr_in& peer, const Header_bytes& header, const std::uint8_t* payload,
                 std::size_t payload_size);
    // I/O thread, before the socket is closed.
    void close();

private:
    std::mutex link_mutex_;  // guards fd_ and the socket's use for writes
    int fd_;
};

}  // namespace qiva::someip
