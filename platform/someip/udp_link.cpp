/*
 * Sends each header and payload as one datagram with a single non-blocking sendmsg. It also counts
 * the requests that wait for their reply, so the I/O thread can pause receiving until fewer than a
 * limit remain. link_mutex_ guards the socket's use and the counters, and close() ends both
 * sending and wakes.
 */
#include "platform/someip/udp_link.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace qiva::someip {

bool Udp_link::send_to(const sockaddr_in& peer, const Header_bytes& header,
                       const std::uint8_t* payload, std::size_t payload_size) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(header.data()), header.size()},
                      {const_cast<std::uint8_t*>(payload), payload_size}};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&peer);
    message.msg_namelen = sizeof peer;
    message.msg_iov = parts;
    // An empty payload leaves out the second iovec.
    message.msg_iovlen = payload_size == 0 ? 1 : 2;
    // close() sets fd_ to -1 under this lock, so a send after close returns false instead of using
    // the descriptor.
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (fd_ < 0) {
        return false;
    }
    ssize_t written = 0;
    do {
        written = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    // A short or failed write, including EAGAIN on a full buffer, counts as not sent.
    return written == static_cast<ssize_t>(header.size() + payload_size);
}

void Udp_link::close() {
    std::lock_guard<std::mutex> lock(link_mutex_);
    fd_ = -1;
}

void Udp_link::request_started() {
    std::lock_guard<std::mutex> lock(link_mutex_);
    ++pending_requests_;
}

void Udp_link::request_finished() {
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (pending_requests_ > 0) {
        --pending_requests_;
    }
    // No wake is posted after close(), when fd_ is -1.
    if (wake_below_ != 0 && pending_requests_ < wake_below_ && fd_ >= 0) {
        wake_below_ = 0;
        wake_();
    }
}

bool Udp_link::pending_below(std::size_t limit) {
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (pending_requests_ < limit) {
        return true;
    }
    wake_below_ = limit;
    return false;
}

}  // namespace qiva::someip
