// Applying a download container: checks, decryption in the trusted application, storing or
// deriving every entry, verification of the resulting key set and persistence.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"

namespace qiva::core {

// Runs under the core lock with the trusted application's update lock held. Leaves the
// notification-pending flag set whenever the store phase was entered.
Qiva_result process_container(const std::uint8_t* container, std::uint32_t length);

}  // namespace qiva::core
