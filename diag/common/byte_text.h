// Bytes written into a log text as characters: the text ends at the first zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zet::services::diag {

std::string bytes_as_text(const std::uint8_t* bytes, std::size_t count);

template <typename Container>
std::string bytes_as_text(const Container& bytes) {
    return bytes_as_text(bytes.data(), bytes.size());
}

}  // namespace zet::services::diag
