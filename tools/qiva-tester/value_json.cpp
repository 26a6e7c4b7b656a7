/*
 * Writes each byte as two lower-case hex digits, high nibble first, so 0x3A becomes "3a" and no
 * bytes give an empty string.
 */
#include "tools/qiva-tester/value_json.h"

namespace qiva::tester {

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4U]);
        text.push_back(digits[data[i] & 0x0FU]);
    }
    return text;
}

}  // namespace qiva::tester
