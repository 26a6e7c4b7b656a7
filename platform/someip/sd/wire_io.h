// Big-endian field readers and writers with one interface, so that each byte layout is
// written once as a function template over the direction (see sd_message.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qiva::someip::sd::wire {

// Reads fields from a bounded buffer. Every read checks the bytes left first; after a
// failed read the reader stays failed and reads nothing more.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

    bool u8(std::uint8_t& value) { return take(1, value); }
    bool u16(std::uint16_t& value) { return take(2, value); }
    bool u24(std::uint32_t& value) { return take(3, value); }
    bool u32(std::uint32_t& value) { return take(4, value); }
    // Copies size raw bytes.
    bool bytes(std::vector<std::uint8_t>& value, std::size_t size) {
        if (failed_ || size > left_) {
            failed_ = true;
            return false;
        }
        value.assign(data_, data_ + size);
        skip_unchecked(size);
        return true;
    }

    std::size_t left() const { return left_; }
    const std::uint8_t* position() const { return data_; }

private:
    template <typename Value>
    bool take(std::size_t size, Value& value) {
        if (failed_ || size > left_) {
            failed_ = true;
            return false;
        }
        Value result = 0;
        for (std::size_t i = 0; i < size; ++i) {
            result = static_cast<Value>((result << 8) | data_[i]);
        }
        value = result;
        skip_unchecked(size);
        return true;
    }
    void skip_unchecked(std::size_t size) {
        data_ += size;
        left_ -= size;
    }

    const std::uint8_t* data_;
    std::size_t left_;
    bool failed_ = false;
};

// Appends fields to a byte vector; takes the same (non-const) references as Reader so one
// template serves both directions.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    bool u8(const std::uint8_t& value) { return put(1, value); }
    bool u16(const std::uint16_t& value) { return put(2, value); }
    bool u24(const std::uint32_t& value) { return put(3, value); }
    bool u32(const std::uint32_t& value) { return put(4, value); }
    bool bytes(const std::vector<std::uint8_t>& value, std::size_t size) {
        out_.insert(out_.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size));
        return true;
    }

private:
    template <typename Value>
    bool put(std::size_t size, Value value) {
        for (std::size_t i = size; i-- > 0;) {
            out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return true;
    }

    std::vector<std::uint8_t>& out_;
};

}  // namespace qiva::someip::sd::wire
