// Hex text <-> bytes for key-set files and the tool's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qiva::dlc {

// Lower-case hex of the bytes, no separators.
std::string to_hex(const std::uint8_t* data, std::size_t size);
inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    return to_hex(bytes.data(), bytes.size());
}

// Bytes of an even-length string of hex digits (either case); nullopt for anything else.
std::optional<std::vector<std::uint8_t>> from_hex(const std::string& text);

}  // namespace qiva::dlc
