/*
 * Implements Payload_reader's bounds checks: every read and skip calls require before it moves the
 * position, so a failed call leaves the position unchanged.
 */
#include "binding/payload_reader.h"

#include <cstring>
#include <stdexcept>

#include "binding/serialization_errors.h"

namespace ac::com::cpp_binding {

void Payload_reader::require(std::size_t n) const {
    // Comparing n with the bytes left cannot underflow, because position_ never exceeds size_;
    // with size 10 and position 8, n of 3 throws.
    if (n > size_ - position_) {
        throw std::out_of_range(errors::read_beyond_end);
    }
}

void Payload_reader::read_bytes(std::size_t n, std::uint8_t* destination) {
    require(n);
    if (n > 0) {
        std::memcpy(destination, data_ + position_, n);
    }
    position_ += n;
}

std::uint8_t Payload_reader::read_byte() {
    require(1);
    return data_[position_++];
}

void Payload_reader::skip(std::size_t n) {
    require(n);
    position_ += n;
}

void Payload_reader::seek(std::size_t position) {
    if (position > size_) {
        throw std::out_of_range(errors::seek_beyond_end);
    }
    position_ = position;
}

}  // namespace ac::com::cpp_binding
