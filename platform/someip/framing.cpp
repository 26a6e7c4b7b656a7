#include "platform/someip/framing.h"

#include <algorithm>
#include <cstring>

namespace qiva::someip {

Stream_framer::Stream_framer(std::size_t max_message_size, std::size_t read_size)
    : max_message_size_(std::max(max_message_size, header_size)),
      read_size_(std::max<std::size_t>(read_size, 1)),
      buffer_(read_size_) {}

std::pair<std::uint8_t*, std::size_t> Stream_framer::prepare() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ != 0 && buffer_.size() - end_ < read_size_) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Grows only while an unfinished message needs it; next() refuses a message beyond the
    // limit before the buffer would follow it.
    const std::size_t wanted = std::min(end_ + read_size_, max_message_size_ + read_size_);
    if (buffer_.size() < wanted) {
        buffer_.resize(wanted);
    }
    return {buffer_.data() + end_, buffer_.size() - end_};
}

Frame_status Stream_framer::next(Header& header, const std::uint8_t*& message) noexcept {
    const Frame_status status =
        frame(buffer_.data() + begin_, end_ - begin_, max_message_size_, header);
    if (status == Frame_status::complete) {
        message = buffer_.data() + begin_;
        begin_ += header.message_size();
    }
    return status;
}

Datagram_status Datagram_reader::next(Header& header, const std::uint8_t*& message) noexcept {
    const std::size_t left = size_ - offset_;
    if (left == 0) {
        return Datagram_status::end;
    }
    Datagram_status status = Datagram_status::message;
    if (left < header_size) {
        status = Datagram_status::truncated_header;
    } else {
        header = decode_header(data_ + offset_);
        // In 64 bits: a length field near 2^32 must not wrap.
        const std::uint64_t size =
            std::uint64_t{header.length} + (header_size - length_of_empty_payload);
        if (header.length < length_of_empty_payload) {
            status = Datagram_status::length_too_small;
        } else if (size > left) {
            // Checked before the size limit: a length field that no datagram can back is a
            // malformed message, however large it claims to be.
            status = Datagram_status::beyond_datagram;
        } else if (size > max_message_size_) {
            status = Datagram_status::too_long;
        }
    }
    if (status == Datagram_status::message) {
        message = data_ + offset_;
        offset_ += header.message_size();
    } else {
        offset_ = size_;
    }
    return status;
}

}  // namespace qiva::someip
