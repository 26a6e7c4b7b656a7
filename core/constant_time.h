// Comparison of authenticators (MACs, key-set hashes) whose time does not tell how many leading
// bytes matched, so that a caller cannot find a valid value byte by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qiva::core {

bool equal_in_constant_time(const std::uint8_t* left, const std::uint8_t* right,
                            std::size_t size) noexcept;

template <std::size_t N>
bool equal_in_constant_time(const std::array<std::uint8_t, N>& left,
                            const std::array<std::uint8_t, N>& right) noexcept {
    return equal_in_constant_time(left.data(), right.data(), N);
}

}  // namespace qiva::core
