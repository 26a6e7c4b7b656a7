/*
 * Makes text of the bytes up to the first zero, or of all count bytes when none is zero; null
 * gives empty text.
 */
#include "diag/common/byte_text.h"

#include <algorithm>

namespace zet::services::diag {

std::string bytes_as_text(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr) {
        return {};
    }
    const std::uint8_t* end = std::find(bytes, bytes + count, std::uint8_t{0});
    return std::string(bytes, end);
}

}  // namespace zet::services::diag
