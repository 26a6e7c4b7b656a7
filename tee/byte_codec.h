// Little-endian byte writer and bounds-checked reader shared by the TEE wire codec and the
// trusted application's store codec.
#ifndef QIVA_TEE_BYTE_CODEC_H
#define QIVA_TEE_BYTE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qiva::tee {

class Byte_writer {
public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) { put(value, 2); }
    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }
    void raw(const std::uint8_t* data, std::size_t size) {
        if (size != 0) {
            bytes_.insert(bytes_.end(), data, data + size);
        }
    }
    void raw(const std::vector<std::uint8_t>& data) { raw(data.data(), data.size()); }
    /// Overwrites four bytes written earlier (a length field filled in afterwards).
    void patch_u32(std::size_t offset, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    std::size_t size() const noexcept { return bytes_.size(); }
    std::vector<std::uint8_t>& bytes() noexcept { return bytes_; }

private:
    void put(std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> bytes_;
};

/// Every read fails (returns false and leaves the reader failed) once the input is exhausted,
/// so a decoder can read a whole record and check ok() once.
class Byte_reader {
public:
    Byte_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool u8(std::uint8_t& value) {
        std::uint64_t wide = 0;
        const bool read = get(wide, 1);
        value = static_cast<std::uint8_t>(wide);
        return read;
    }
    bool u16(std::uint16_t& value) {
        std::uint64_t wide = 0;
        const bool read = get(wide, 2);
        value = static_cast<std::uint16_t>(wide);
        return read;
    }
    bool u32(std::uint32_t& value) {
        std::uint64_t wide = 0;
        const bool read = get(wide, 4);
        value = static_cast<std::uint32_t>(wide);
        return read;
    }
    bool u64(std::uint64_t& value) { return get(value, 8); }
    bool raw(std::size_t size, std::vector<std::uint8_t>& out) {
        if (!ok_ || size > remaining()) {
            ok_ = false;
            return false;
        }
        out.assign(data_ + offset_, data_ + offset_ + size);
        offset_ += size;
        return true;
    }
    std::size_t remaining() const noexcept { return size_ - offset_; }
    bool ok() const noexcept { return ok_; }
    /// True when everything was read without a failure and nothing is left over.
    bool done() const noexcept { return ok_ && offset_ == size_; }

private:
    bool get(std::uint64_t& value, std::size_t width) {
        value = 0;
        if (!ok_ || width > remaining()) {
            ok_ = false;
            return false;
        }
        for (std::size_t i = 0; i < width; ++i) {
            value |= static_cast<std::uint64_t>(data_[offset_ + i]) << (8 * i);
        }
        offset_ += width;
        return true;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

}  // namespace qiva::tee

#endif  // QIVA_TEE_BYTE_CODEC_H
