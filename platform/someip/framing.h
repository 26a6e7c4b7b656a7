// Splits received bytes into SOME/IP messages: a TCP stream, whose messages may arrive in any
// number of pieces, and a UDP datagram, which carries one or more whole messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/someip/header.h"

namespace qiva::someip {

// The receive buffer of one TCP connection. It never holds more than one message of the size
// limit plus one read, whatever the peer sends.
class Stream_framer {
public:
    explicit Stream_framer(std::size_t max_message_size, std::size_t read_size = 16384);

    // Space for the next read; valid until commit(). Moves the unread bytes to the front.
    std::pair<std::uint8_t*, std::size_t> prepare();
    void commit(std::size_t received) noexcept { end_ += received; }

    // The next message: on complete, `message` points at its header_size + payload bytes
    // (valid until the next prepare()) and the message is consumed. On length_too_small and
    // too_long the header is set and the stream cannot be read on.
    Frame_status next(Header& header, const std::uint8_t*& message) noexcept;

    // Bytes of an unfinished message are waiting for the rest.
    bool mid_message() const noexcept { return begin_ != end_; }

private:
    std::size_t max_message_size_;
    std::size_t read_size_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_{0};  // first unread byte
    std::size_t end_{0};    // one past the last received byte
};

enum class Datagram_status : std::uint8_t {
    message,           // `message` points at a whole message
    end,               // nothing left
    truncated_header,  // fewer than header_size bytes left: nothing can be answered
    length_too_small,  // header set; the rest of the datagram is not read
    beyond_datagram,   // header set; the length field points past the datagram's end
    too_long,          // header set; the message would exceed the size limit
};

class Datagram_reader {
public:
    Datagram_reader(const std::uint8_t* data, std::size_t size,
                    std::size_t max_message_size) noexcept
        : data_(data), size_(size), max_message_size_(max_message_size) {}

    Datagram_status next(Header& header, const std::uint8_t*& message) noexcept;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t max_message_size_;
    std::size_t offset_{0};
};

}  // namespace qiva::someip
