// The half of a UDP socket that any thread may use: it sends one whole datagram per call, or
// nothing, and counts the requests received on it that wait for their reply.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/someip/header.h"

namespace qiva::someip {

class Udp_link {
public:
    // wake asks the I/O thread to receive again; called with the link's lock held and only
    // while the link is open.
    Udp_link(int fd, std::function<void()> wake) : wake_(std::move(wake)), fd_(fd) {}
    Udp_link(const Udp_link&) = delete;
    Udp_link& operator=(const Udp_link&) = delete;

    // Header and payload as one datagram. False when it did not go: the link is closed or the
    // socket's buffer is full (a datagram may be lost on its way anyway).
    bool send_to(const sockaddr_in& peer, const Header_bytes& header, const std::uint8_t* payload,
                 std::size_t payload_size);
    // I/O thread, before the socket is closed.
    void close();

    // A request received here was handed on and waits for its reply.
    void request_started();
    // Its reply went out or will never come.
    void request_finished();
    // I/O thread: true when fewer than limit requests wait; else the I/O thread is woken
    // once that is so.
    bool pending_below(std::size_t limit);

private:
    const std::function<void()> wake_;
    std::mutex link_mutex_;  // guards everything below, and the socket's use for writes
    int fd_;
    std::size_t pending_requests_{0};
    std::size_t wake_below_{0};  // wake when pending_requests_ drops below this; 0 = no
};

}  // namespace qiva::someip
