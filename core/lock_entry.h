// The first step of every locked entry function: bring the core up on first use, and
// re-synchronise with the trusted application when its key state moved.
#pragma once

#include <cstdint>

namespace qiva::core {

// Runs with the core lock held.
void lock_entry_step();

// For the key-status functions, which run without the core lock: when the core has been
// brought up (and not closed) but has no usable session, because the trusted application was
// absent at start or its host went away, brings it up or reconnects it as a locked call would.
// Does nothing while the core lock is held, by another thread or by this one. True when a
// usable session is there afterwards.
bool recover_tee_session();

// One key-status poll without a buffer; 0 when the query failed.
std::uint32_t poll_key_state_counter();

// Calls the key-state callback and stores the counter when it differs from the last one and
// callback and context are set. True when it did.
bool notify_key_state_change(std::uint32_t counter);

}  // namespace qiva::core
