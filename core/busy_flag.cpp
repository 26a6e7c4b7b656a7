/*
 * Tests and sets the busy flag of the shared core state under its own mutex, so two callers cannot
 * both see it clear; each successful try_set_busy must be followed by clear_busy.
 */
#include "core/busy_flag.h"

#include "core/core_state.h"

namespace qiva::core {

bool try_set_busy() {
    Core_state& state = core_state();
    std::lock_guard<std::mutex> lock(state.busy_mutex);
    if (state.busy) {
        return false;
    }
    state.busy = true;
    return true;
}

void clear_busy() {
    Core_state& state = core_state();
    std::lock_guard<std::mutex> lock(state.busy_mutex);
    state.busy = false;
}

bool is_busy() {
    Core_state& state = core_state();
    std::lock_guard<std::mutex> lock(state.busy_mutex);
    return state.busy;
}

}  // namespace qiva::core
