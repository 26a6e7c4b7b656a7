/*
 * Builds Error_table::make's answer for a code missing from an interface's table.
 */
#include "interfaces/common/qiva_error.h"

#include <stdexcept>

namespace qiva::interfaces {

std::exception_ptr unsupported_qiva_error(std::uint8_t code) {
    // With code 33, the text is "unsupported qiva error: 33".
    return std::make_exception_ptr(
        std::logic_error("unsupported qiva error: " + std::to_string(static_cast<unsigned>(code))));
}

}  // namespace qiva::interfaces
