#include "core/result_bookkeeping.h"

#include "core/core_state.h"

namespace qiva::core {

Qiva_result record_result(Api_id api, Qiva_result result) {
    Core_state& state = core_state();
    const auto id = static_cast<std::uint8_t>(api);
    const auto low_result = static_cast<std::uint8_t>(result & 0xFFU);
    state.last_results[id - 1U] = low_result;
    if (result != QIVA_OK) {
        // The newest pair sits at the index; the ring grows downwards and wraps to the top.
        if (state.history_index < 2) {
            state.history_index = kErrorHistorySize - 2;
        } else {
            state.history_index = static_cast<std::uint8_t>(state.history_index - 2);
        }
        state.error_history[state.history_index] = id;
        state.error_history[state.history_index + 1U] = low_result;
    }
    return result;
}

}  // namespace qiva::core
