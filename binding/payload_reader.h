// A bounds-checked read cursor over a received payload. Positions are byte offsets from the
// start of the payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/payload.h"

namespace ac::com::cpp_binding {

class Payload_reader {
public:
    Payload_reader(const std::uint8_t* data, std::size_t size) noexcept
        : data_(data), size_(size) {}
    explicit Payload_reader(const Payload& payload) noexcept
        : data_(payload.data()), size_(payload.size()) {}

    std::size_t position() const noexcept { return position_; }
    std::size_t size() const noexcept { return size_; }
    bool at_end() const noexcept { return position_ >= size_; }

    // Both throw std::out_of_range "Read beyond the end of the data buffer" when fewer than n
    // bytes are left, and then leave the position where it was.
    void read_bytes(std::size_t n, std::uint8_t* destination);
    std::uint8_t read_byte();
    void skip(std::size_t n);
    // Throws std::out_of_range "Seek beyond the end of the data buffer" past the end.
    void seek(std::size_t position);
    // Throws like read_bytes unless n more bytes are there.
    void require(std::size_t n) const;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_{0};
};

}  // namespace ac::com::cpp_binding
