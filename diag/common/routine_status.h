// The first two bytes of every routine result: the routine status and the core's result
// byte.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"
#include "diag/common/result_byte.h"

namespace zet::services::diag {

// The only control byte a routine runs with.
inline constexpr std::uint8_t control_run = 0;

inline constexpr std::uint8_t routine_succeeded = 0x24;
inline constexpr std::uint8_t routine_failed = 0x14;

inline constexpr std::uint8_t routine_status(bool succeeded) {
    return succeeded ? routine_succeeded : routine_failed;
}

}  // namespace zet::services::diag
