// The first step of every locked entry function: bring the core up on first use, and
// re-synchronise with the trusted application when its key state moved.
#pragma once

#include <cstdint>

namespace qiva::core {

// Runs with the core lock held.
void lock_entry_step();

// One key-status poll without a buffer; 0 when the query failed.
std::uint32_t poll_key_state_counter();

// Calls the key-state callback and stores the counter when it differs from the last one and
// callback and context are set. True when it did.
bool notify_key_state_change(std::uint32_t counter);

}  // namespace qiva::core
