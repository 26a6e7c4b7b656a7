// The key-set hash: one MAC over the container facts XORed with one MAC per stored item, all
// computed by the trusted application. It is what a container announces and what the core
// verifies its key set against.
#pragma once

#include <array>
#include <cstdint>

#include "core/dlc_format.h"
#include "core/lib_qiva.h"
#include "core/persistent_block.h"

namespace qiva::core {

using Key_set_hash = std::array<std::uint8_t, kHashSize>;

// Computes the hash of the stored key set. With a root override (the root-key entry of a
// container being applied) the root key enters with the entry's record bytes and material
// instead of the stored ones. The hash is zero unless the result is 0.
Qiva_result compute_key_set_hash(const dlc::Entry_view* root_override, Key_set_hash& hash);

// Remembers `expected` as the last checked hash and compares the computed hash with it:
// 0 on a match, 33 on a mismatch, the mapped job result when the computation failed.
Qiva_result verify_key_set_hash(const std::uint8_t expected[kHashSize],
                                const dlc::Entry_view* root_override);

// Verification of the stored key set against its stored hash (initialisation and every
// re-synchronisation). Maintains the corrupted flag and the related conditions.
Qiva_result verify_key_set();

// The GetVerificationHash operation.
Qiva_result get_verification_hash(std::uint8_t hash[kHashSize]);

}  // namespace qiva::core
