// The before- and after-notifier lists through which the trusted application learns that the
// item of a type id is about to change and has changed.
#pragma once

#include <cstdint>

#include "core/core_state.h"
#include "core/lib_qiva.h"

namespace qiva::core {

enum class Notifier_phase : std::uint8_t { after = 0, before = 1 };

// Inserts a notifier keeping the list sorted by type id; 26 when the list is full, 1 for a
// null function, a module that is not initialised, or a type id that is neither configured
// nor 0. Recorded under its own api id.
Qiva_result register_notifier(std::uint16_t type_id, Notifier_phase phase,
                              Notifier_function function);

// Registers the trusted application's notifiers for every configured type id and the
// after-notifier for type id 0.
void register_tee_notifiers();

// Runs the before-notifiers of the type id at once and marks its after-notifiers pending.
void notify_before(std::uint16_t type_id);

// Runs the pending after-notifiers when notifications are due: per type id first, then the
// type-id-0 ones.
void deliver_after_notifications();

}  // namespace qiva::core
