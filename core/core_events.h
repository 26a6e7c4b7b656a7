// Status flags of the key set and their diagnostic events.
#pragma once

#include <cstdint>

namespace qiva::core {

// Each condition has a bit in the status-flag word and an event id toward the controller.
struct Status_condition {
    std::uint32_t flag;
    std::uint32_t event_id;
};

// The VIN announced differs from the VIN of the last accepted container.
constexpr Status_condition kVinMismatch{1, 3};
// No container has ever been accepted.
constexpr Status_condition kNeverTrained{2, 1};
// The key-set verification failed.
constexpr Status_condition kVerificationFailed{4, 2};
// A type id without key was asked for, or a container left configured type ids without key.
constexpr Status_condition kKeyMissing{8, 0};

// Sets or clears the condition's flag and reports the evaluation (every time, not only on
// change) through the event callback when callback and context are both set.
void evaluate_condition(Status_condition condition, bool holds);

}  // namespace qiva::core
