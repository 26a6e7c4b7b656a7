// Identity announcements and the diagnostic queries about the key set. Every operation keeps
// its result bookkeeping under its api id.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"

namespace qiva::core {

Qiva_result announce_pexor_id(const std::uint8_t id[23]);
Qiva_result announce_vin(const std::uint8_t vin[17]);
Qiva_result check_verification_hash(const std::uint8_t hash[16]);
Qiva_result get_identity_hash(std::uint8_t result[16], const std::uint8_t challenge[16]);
Qiva_result get_key_list(std::uint32_t* length, std::uint8_t* buffer);
Qiva_result get_missing_key_list(std::uint32_t* length, std::uint8_t* buffer);
Qiva_result get_pss_hash(std::uint8_t hash[16]);
Qiva_result get_status(Qiva_status* status);
Qiva_result get_training_counter(std::uint16_t* counter);
Qiva_result get_vin(std::uint8_t vin[17]);

}  // namespace qiva::core
