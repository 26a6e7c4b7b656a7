// The half of a TCP connection that any thread may use: it sends whole messages and counts the
// requests that wait for their reply. While nothing is queued a message goes straight to the
// socket from the calling thread; what the socket does not take at once is queued and written
// by the I/O thread as the socket drains, so messages never interleave and none is cut short
// while the connection lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/com/payload.h"
#include "platform/someip/header.h"

namespace qiva::someip {

struct Outgoing_message {
    Header_bytes header{};
    ac::com::cpp_binding::Payload owned;          // a request's payload, or
    ac::com::cpp_binding::Shared_payload shared;  // a reply's (may be null)
    std::size_t sent{0};                          // bytes of header and payload written

    const std::uint8_t* payload() const noexcept { return shared ? shared->data() : owned.data(); }
    std::size_t payload_size() const noexcept { return shared ? shared->size() : owned.size(); }
    std::size_t size() const noexcept { return header_size + payload_size(); }
};

class Tcp_link {
public:
    // wake asks the I/O thread to look after the connection (write the queue, resume
    // reading). It is called with the link's lock held and only while the link is open, so it
    // may post to the I/O context: the link is closed before the context goes.
    explicit Tcp_link(std::function<void()> wake);
    Tcp_link(const Tcp_link&) = delete;
    Tcp_link& operator=(const Tcp_link&) = delete;

    // I/O thread: the socket is connected; what was queued before goes with the next flush().
    void attach(int fd);
    // Any thread. False when the message cannot go (the link is closed or broken).
    bool send(Outgoing_message message);

    enum class Flush : std::uint8_t { drained, blocked, failed };
    // I/O thread: writes the queue, gathered, as far as the socket takes it.
    Flush flush();
    // I/O thread: clears the wake request before looking after the connection.
    void woken();
    // I/O thread, before the socket is closed: nothing more is written; the queue is dropped.
    void close();

    bool is_open() const;
    bool is_broken() const;
    std::size_t queued_bytes() const;
    // No request of the peer waits for its reply and nothing waits to be written.
    bool idle() const;

    // A request of the peer was handed on and waits for its reply.
    void request_started();
    // Its reply went out or will never come. Wakes the I/O thread when it waits for this.
    void request_finished();
    // I/O thread: true when fewer than limit requests wait; else the I/O thread is woken
    // once that is so.
    bool pending_below(std::size_t limit);

private:
    bool write_locked();  // false when the socket reported an error
    void wake_locked();

    const std::function<void()> wake_;
    mutable std::mutex link_mutex_;  // guards everything below, and the socket's use for writes
    int fd_{-1};
    bool open_{true};
    bool broken_{false};
    bool wake_posted_{false};
    std::deque<Outgoing_message> queue_;
    std::size_t queued_bytes_{0};
    std::size_t pending_requests_{0};
    std::size_t wake_below_{0};  // wake when pending_requests_ drops below this; 0 = no
};

}  // namespace qiva::someip
