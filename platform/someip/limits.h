// The limits a SOME/IP endpoint keeps against any peer. Tests shorten them; the defaults are
// the product's.
#pragma once

#include <chrono>
#include <cstddef>

namespace qiva::someip {

struct Limits {
    // Header and payload. The largest legitimate message is about 4.2 KiB.
    std::size_t max_message_size = 64 * 1024;
    // Standard peers drop longer datagrams.
    std::size_t max_udp_message_size = 1416;
    // At the limit, the connection idle the longest makes room for a new one.
    std::size_t max_connections_per_endpoint = 64;
    // A connection that stops in the middle of a message for this long is closed.
    std::chrono::milliseconds partial_message_idle{std::chrono::seconds(10)};
    // Requests of one connection waiting for their reply; reading pauses beyond.
    std::size_t max_pending_requests = 64;
    // Reply bytes waiting for a slow reader of one connection before reading pauses.
    std::size_t max_queued_reply_bytes = 1024 * 1024;
    // A call over UDP fails when no reply came in this time (a datagram may be lost).
    std::chrono::milliseconds udp_reply_timeout{std::chrono::seconds(5)};
};

}  // namespace qiva::someip
