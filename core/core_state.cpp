/*
 * Keeps the one core state as a function-local static created on first use, and its constructor
 * applies reset_ram_state. That reset leaves history_index at the history size and the history
 * filled with 0xFF.
 */
#include "core/core_state.h"

namespace qiva::core {

Core_state::Core_state() {
    reset_ram_state(*this);
}

Core_state& core_state() {
    static Core_state state;
    return state;
}

void reset_ram_state(Core_state& state) {
    state.pexor_id.fill(static_cast<std::uint8_t>('-'));
    state.previous_pexor_id.fill(static_cast<std::uint8_t>('-'));
    state.current_vin = unset_vin();
    state.previous_vin = unset_vin();
    state.after_pending.fill(0);
    state.debug_mask = kDefaultDebugMask;
    state.last_results.fill(0xFF);
    state.error_history.fill(0xFF);
    state.history_index = kErrorHistorySize;
    state.last_checked_hash.fill(0xFF);
    state.status_flags = 0;
}

}  // namespace qiva::core
