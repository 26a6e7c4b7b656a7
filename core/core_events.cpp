/*
 * Sets or clears the condition's bit in the shared status flags, then reports it through the event
 * callback. Callback and context are read under their mutex, but the callback is called after that
 * mutex has been released.
 */
#include "core/core_events.h"

#include "core/core_state.h"

namespace qiva::core {

void evaluate_condition(Status_condition condition, bool holds) {
    Core_state& state = core_state();
    if (holds) {
        state.status_flags |= condition.flag;
    } else {
        state.status_flags &= ~condition.flag;
    }
    void* context = nullptr;
    Qiva_event_callback callback = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.event_callback_mutex);
        context = state.event_context;
        callback = state.event_callback;
    }
    if (context != nullptr && callback != nullptr) {
        callback(context, condition.event_id, holds ? 1U : 0U);
    }
}

}  // namespace qiva::core
