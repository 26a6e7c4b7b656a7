// Services keep the low 8 bits of a core result.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"

namespace zet::services::diag {

inline constexpr std::uint8_t result_byte(Qiva_result result) {
    return static_cast<std::uint8_t>(result & 0xFFU);
}

}  // namespace zet::services::diag
