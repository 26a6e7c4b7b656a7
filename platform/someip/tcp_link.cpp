/*
 * Sends whole messages over a stream socket without interleaving them. send() writes directly
 * while nothing is queued and queues any unsent rest, and the I/O thread's flush() writes the
 * queue with gathered sendmsg calls. Every member takes link_mutex_, so socket writes, the queue,
 * the counters and the flags change together. wake_locked() posts the wake callback at most once,
 * until woken() clears wake_posted_.
 */
#include "platform/someip/tcp_link.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <utility>

namespace qiva::someip {
namespace {

// Messages written by one gathered call at most.
constexpr std::size_t max_gathered_messages = 32;

// Appends the unsent parts of a message; returns the number of iovecs used.
std::size_t add_parts(const Outgoing_message& message, iovec* parts) {
    std::size_t count = 0;
    // sent counts header bytes first. With sent = header_size + 10, skip becomes 10 and only the
    // payload from its byte 10 goes, in one iovec. A sent below header_size yields the header's
    // rest and the whole payload.
    std::size_t skip = message.sent;
    if (skip < header_size) {
        parts[count++] = {const_cast<std::uint8_t*>(message.header.data() + skip),
                          header_size - skip};
        skip = 0;
    } else {
        skip -= header_size;
    }
    if (message.payload_size() > skip) {
        parts[count++] = {const_cast<std::uint8_t*>(message.payload() + skip),
                          message.payload_size() - skip};
    }
    return count;
}

ssize_t write_parts(int fd, iovec* parts, std::size_t count) {
    msghdr header{};
    header.msg_iov = parts;
    header.msg_iovlen = count;
    ssize_t written = 0;
    do {
        // MSG_DONTWAIT keeps every write non-blocking, and MSG_NOSIGNAL turns a closed peer into
        // EPIPE instead of SIGPIPE; only EINTR is retried.
        written = ::sendmsg(fd, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    return written;
}

}  // namespace

Tcp_link::Tcp_link(std::function<void()> wake) : wake_(std::move(wake)) {}

void Tcp_link::attach(int fd) {
    std::lock_guard<std::mutex> lock(link_mutex_);
    fd_ = fd;
}

bool Tcp_link::send(Outgoing_message message) {
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (!open_ || broken_) {
        return false;
    }
    // Writing directly only while nothing is queued keeps the order, because a queued message's
    // rest must go out before any later message.
    if (fd_ >= 0 && queue_.empty()) {
        iovec parts[2];
        const std::size_t count = add_parts(message, parts);
        const ssize_t written = write_parts(fd_, parts, count);
        // EAGAIN only means the socket is full. Any other error marks the link broken and wakes
        // the I/O thread to deal with it.
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            broken_ = true;
            wake_locked();
            return false;
        }
        if (written > 0) {
            message.sent = static_cast<std::size_t>(written);
        }
        if (message.sent == message.size()) {
            return true;
        }
    }
    const bool was_empty = queue_.empty();
    queued_bytes_ += message.size() - message.sent;
    queue_.push_back(std::move(message));
    // Only the first queued message posts a wake, and only once a socket is attached; before that,
    // attach() leaves the queue for the next flush().
    if (was_empty && fd_ >= 0) {
        wake_locked();
    }
    return true;
}

Tcp_link::Flush Tcp_link::flush() {
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (broken_) {
        return Flush::failed;
    }
    while (fd_ >= 0 && !queue_.empty()) {
        if (!write_locked()) {
            broken_ = true;
            return Flush::failed;
        }
        // A partly written front message means the socket took less than it was offered, so the
        // loop stops and reports blocked. A write that took every gathered message goes on with
        // the next ones.
        if (!queue_.empty() && queue_.front().sent < queue_.front().size()) {
            return Flush::blocked;
        }
    }
    return queue_.empty() ? Flush::drained : Flush::blocked;
}

bool Tcp_link::write_locked() {
    iovec parts[2 * max_gathered_messages];
    std::size_t count = 0;
    std::size_t messages = 0;
    for (const Outgoing_message& message : queue_) {
        // At most max_gathered_messages messages are gathered, so at most twice that many iovecs,
        // which is exactly what parts holds.
        if (messages++ == max_gathered_messages) {
            break;
        }
        count += add_parts(message, parts + count);
    }
    const ssize_t written = write_parts(fd_, parts, count);
    if (written < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    auto left = static_cast<std::size_t>(written);
    // Example: written = 150 with front messages lacking 100 and 80 bytes pops the first and marks
    // 50 more bytes of the second as sent.
    queued_bytes_ -= left;
    while (left > 0) {
        Outgoing_message& front = queue_.front();
        const std::size_t rest = front.size() - front.sent;
        if (left < rest) {
            front.sent += left;
            break;
        }
        left -= rest;
        queue_.pop_front();
    }
    return true;
}

void Tcp_link::woken() {
    std::lock_guard<std::mutex> lock(link_mutex_);
    wake_posted_ = false;
}

void Tcp_link::close() {
    std::lock_guard<std::mutex> lock(link_mutex_);
    open_ = false;
    fd_ = -1;
    queue_.clear();
    queued_bytes_ = 0;
}

bool Tcp_link::is_open() const {
    std::lock_guard<std::mutex> lock(link_mutex_);
    return open_;
}

bool Tcp_link::is_broken() const {
    std::lock_guard<std::mutex> lock(link_mutex_);
    return broken_;
}

std::size_t Tcp_link::queued_bytes() const {
    std::lock_guard<std::mutex> lock(link_mutex_);
    return queued_bytes_;
}

bool Tcp_link::idle() const {
    std::lock_guard<std::mutex> lock(link_mutex_);
    return pending_requests_ == 0 && queued_bytes_ == 0;
}

void Tcp_link::request_started() {
    std::lock_guard<std::mutex> lock(link_mutex_);
    ++pending_requests_;
}

void Tcp_link::request_finished() {
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (pending_requests_ > 0) {
        --pending_requests_;
    }
    // pending_below() set wake_below_; the wake fires once and clears it, so later finishes do not
    // wake again.
    if (wake_below_ != 0 && pending_requests_ < wake_below_) {
        wake_below_ = 0;
        wake_locked();
    }
}

bool Tcp_link::pending_below(std::size_t limit) {
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (pending_requests_ < limit) {
        return true;
    }
    wake_below_ = limit;
    return false;
}

void Tcp_link::wake_locked() {
    if (open_ && !wake_posted_) {
        wake_posted_ = true;
        wake_();
    }
}

}  // namespace qiva::someip
