// The debug routine: reads the core's counters, histories and internal state, and changes the
// debug mask after a MAC-authenticated request.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"

namespace qiva::core {

// Smallest response buffer the routine accepts.
constexpr std::uint16_t kDebugResponseCapacity = 47;

Qiva_result run_debug(const std::uint8_t* request, std::uint16_t request_length,
                      std::uint8_t* response, std::uint16_t* response_length);

}  // namespace qiva::core
