#include "core/lock_entry.h"

#include "core/core_state.h"
#include "core/key_set_hash.h"
#include "core/key_store.h"
#include "core/notifier_lists.h"
#include "core/tee_commands.h"
#include "core/tee_session.h"

namespace qiva::core {
namespace {

// Whether a bring-up clears the critical-task and shutdown-block flags. A locked call does;
// a bring-up from the key-status poll must not, or it would lift a block that a shutdown
// preparation has just set.
enum class Task_flags { reset, keep };

// Whether a reconnect calls the key-state callback. Not from the key-status poll: the poll
// worker holds its own key-status lock there, which the callback takes again, and it sees the
// new counter in its own answer anyway.
enum class Key_state_report { callback, silent };

void initialise_core(Task_flags flags) {
    Core_state& state = core_state();
    if (open_tee_session() != TEEC_SUCCESS) {
        // Not reported by itself: the operation answers from the state there is, and the next
        // call tries again.
        return;
    }
    load_block();
    state.module_initialised = false;
    initialise_module();
    register_tee_notifiers();
    static_cast<void>(verify_key_set());
    state.last_key_state_counter = poll_key_state_counter();
    state.initialised = true;
    if (flags == Task_flags::reset) {
        state.critical_task.store(false);
        state.shutdown_block.store(false);
    }
}

// The trusted application went away (for instance its host restarted) and a command noticed.
// A new session picks up where the trusted application's stored state is; the RAM block may
// hold half of an interrupted container, so it is reloaded and verified. Announcements and
// histories in RAM stay.
void reconnect_core(Key_state_report report) {
    Core_state& state = core_state();
    close_tee_session();
    state.tee.lost.store(false);
    if (open_tee_session() != TEEC_SUCCESS) {
        state.tee.lost.store(true);
        return;
    }
    const std::uint32_t counter = poll_key_state_counter();
    if (report == Key_state_report::callback) {
        static_cast<void>(notify_key_state_change(counter));
    } else {
        state.last_key_state_counter = counter;
    }
    load_block();
    static_cast<void>(verify_key_set());
}

}  // namespace

std::uint32_t poll_key_state_counter() {
    Key_status status;
    const TEEC_Result result = key_status_query(nullptr, 0, &status);
    return result == TEEC_SUCCESS || result == TEEC_ERROR_SHORT_BUFFER ? status.counter : 0U;
}

bool notify_key_state_change(std::uint32_t counter) {
    Core_state& state = core_state();
    if (counter == state.last_key_state_counter || state.key_state_callback == nullptr ||
        state.key_state_context == nullptr) {
        return false;
    }
    state.key_state_callback(state.key_state_context);
    state.last_key_state_counter = counter;
    return true;
}

void lock_entry_step() {
    core_state().tee.wanted.store(true);
    if (!core_state().initialised) {
        initialise_core(Task_flags::reset);
        return;
    }
    if (core_state().tee.lost.load()) {
        reconnect_core(Key_state_report::callback);
        return;
    }
    const std::uint32_t counter = poll_key_state_counter();
    // The host went away since the last call (its poll met a broken transport): a new session
    // now lets this call run instead of failing on it.
    if (core_state().tee.lost.load()) {
        reconnect_core(Key_state_report::callback);
        return;
    }
    // Another client of the trusted application may have changed the key set: take its
    // block and check it again before answering.
    if (notify_key_state_change(counter)) {
        load_block();
        static_cast<void>(verify_key_set());
    }
}

bool recover_tee_session() {
    Core_state& state = core_state();
    Tee_session_state& tee = state.tee;
    if (!tee.wanted.load() || (tee.open.load() && !tee.lost.load())) {
        return false;
    }
    // Never wait for the lock: a locked call that holds it brings the session back itself,
    // and inside one (the key-state callback) taking it again would deadlock.
    if (state.core_mutex.held_by_this_thread() || !state.core_mutex.try_lock()) {
        return false;
    }
    const std::lock_guard<Core_lock> lock(state.core_mutex, std::adopt_lock);
    if (!tee.wanted.load()) {
        return false;  // qiva_deinit came in between
    }
    if (!state.initialised) {
        initialise_core(Task_flags::keep);
    } else if (tee.lost.load()) {
        reconnect_core(Key_state_report::silent);
    }
    return tee.open.load() && !tee.lost.load();
}

}  // namespace qiva::core
