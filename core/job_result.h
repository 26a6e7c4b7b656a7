// Result codes of the trusted application's crypto jobs and their one conversion into core
// results.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"

namespace qiva::core {

// Job code as the trusted application answers it (low byte of parameter 3's value b).
using Job_code = std::uint8_t;

constexpr Job_code kJobOk = 0;
constexpr Job_code kJobNotOk = 1;

Qiva_result map_job_code(Job_code code) noexcept;

}  // namespace qiva::core
