// Building the bytes a reply is expected to carry: big-endian fields, length fields and
// concatenation, as the payload codec writes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "tests/someip/raw_peer.h"

namespace qiva::someip::testing {

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline Bytes be16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8U), static_cast<std::uint8_t>(value)};
}

// The codec's 4-byte length field.
inline Bytes length_field(std::size_t length) {
    return {static_cast<std::uint8_t>(length >> 24U), static_cast<std::uint8_t>(length >> 16U),
            static_cast<std::uint8_t>(length >> 8U), static_cast<std::uint8_t>(length)};
}

template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& array) {
    return Bytes(array.begin(), array.end());
}

}  // namespace qiva::someip::testing
