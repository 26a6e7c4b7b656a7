/*
 * Keeps two sorted notifier lists in the shared core state and runs them around changes to a type
 * id's item. register_tee_notifiers fills both lists with the trusted application's notifications,
 * and it works only once the module is initialised, since register_notifier refuses otherwise.
 * notify_before calls matching before-notifiers at once and marks after-notifiers pending by list
 * index. deliver_after_notifications later runs those marked entries, then the type-id-0 ones.
 */
#include "core/notifier_lists.h"

#include "core/result_bookkeeping.h"
#include "core/tee_commands.h"
#include "core/type_id_config.h"

namespace qiva::core {
namespace {

// The trusted application's key-status markers follow these notifications. Their result
// decides nothing: a lost notification only delays an application's update event.
void notify_tee_before(std::uint16_t type_id) {
    // The trusted application receives 1 here and 0 in notify_tee_after, which tells the two
    // phases apart.
    static_cast<void>(key_type_notification(type_id, 1));
}

void notify_tee_after(std::uint16_t type_id) {
    static_cast<void>(key_type_notification(type_id, 0));
}

// The caller has checked that the list has room.
void insert_sorted(Notifier_list& list, std::uint16_t type_id, Notifier_function function) {
    // Entries with a larger type id shift one slot right, so equal type ids keep registration
    // order: in [0, 5, 9] a new 5 lands at index 2, giving [0, 5, new 5, 9].
    std::size_t position = list.count;
    while (position > 0 && list.entries[position - 1].type_id > type_id) {
        list.entries[position] = list.entries[position - 1];
        --position;
    }
    list.entries[position] = Notifier_entry{function, type_id};
    ++list.count;
}

}  // namespace

Qiva_result register_notifier(std::uint16_t type_id, Notifier_phase phase,
                              Notifier_function function) {
    Core_state& state = core_state();
    Notifier_list& list = phase == Notifier_phase::before ? state.before_list : state.after_list;
    Qiva_result result = QIVA_OK;
    // The checks run in this order, so a null function on a full list gives 1, not 26. Type id 0
    // skips only the configuration check.
    if (function == nullptr || !state.module_initialised) {
        result = QIVA_ERROR_GENERAL;
    } else if (list.count >= kNotifierCapacity) {
        result = QIVA_ERROR_NOTIFICATION_LIST_FULL;
    } else if (type_id != 0 && !type_id_configured(type_id)) {
        result = QIVA_ERROR_GENERAL;
    } else {
        insert_sorted(list, type_id, function);
    }
    return record_result(Api_id::notifier_registration, result);
}

void register_tee_notifiers() {
    for (const std::uint16_t type_id : kTypeIdTable) {
        // Results are ignored here; any refusal is still recorded by register_notifier under its
        // api id.
        register_notifier(type_id, Notifier_phase::before, &notify_tee_before);
        register_notifier(type_id, Notifier_phase::after, &notify_tee_after);
    }
    register_notifier(0, Notifier_phase::after, &notify_tee_after);
}

void notify_before(std::uint16_t type_id) {
    Core_state& state = core_state();
    for (std::size_t i = 0; i < state.before_list.count; ++i) {
        const Notifier_entry& entry = state.before_list.entries[i];
        if (entry.type_id == type_id) {
            entry.function(type_id);
        }
    }
    for (std::size_t i = 0; i < state.after_list.count; ++i) {
        if (state.after_list.entries[i].type_id == type_id) {
            state.after_pending[i] = 1;
        }
    }
}

void deliver_after_notifications() {
    Core_state& state = core_state();
    if (!state.module_initialised || !state.notification_pending) {
        return;
    }
    // Cleared before any notifier runs, so one pending flag leads to at most one delivery.
    state.notification_pending = false;
    Notifier_list& list = state.after_list;
    for (std::size_t i = 0; i < list.count; ++i) {
        // Type-id-0 entries are left to the loop below, so they always run after every per-type-id
        // notifier.
        if (state.after_pending[i] != 0 && list.entries[i].type_id != 0) {
            list.entries[i].function(list.entries[i].type_id);
            state.after_pending[i] = 0;
        }
    }
    // Sorted ascending, so the type-id-0 entries lead the list.
    for (std::size_t i = 0; i < list.count && list.entries[i].type_id == 0; ++i) {
        // These run on every delivery, whether or not notify_before marked them.
        list.entries[i].function(0);
        state.after_pending[i] = 0;
    }
}

}  // namespace qiva::core
