// The core's model of the key set: the persistent block with its load and write, module
// initialisation, and the reads that hand items to applications.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"
#include "core/persistent_block.h"

namespace qiva::core {

// Replaces the RAM block with the trusted application's copy; a failed or short read leaves
// the defaults and block status "failed".
void load_block();
// Writes the RAM block back; 28 when the write failed.
Qiva_result write_block();
// Runs only while the module-initialised flag is clear.
void initialise_module();

// Record of a configured position, or null for a type id that is not configured.
const Qiva_key_record* find_record(std::uint16_t type_id);

// Read operations (their results are recorded under their api ids).
Qiva_result read_certificate(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer);
Qiva_result read_data(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer);
Qiva_result read_key(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer);
Qiva_result read_meta_data(std::uint16_t type_id, Qiva_key_metadata* metadata);
Qiva_result type_id_ready(std::uint16_t type_id);

}  // namespace qiva::core
