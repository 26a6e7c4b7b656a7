// The flat entry functions and control functions of the core.
#include <mutex>

#include "core/container_processing.h"
#include "core/core_state.h"
#include "core/debug_routine.h"
#include "core/diagnostic_queries.h"
#include "core/key_set_hash.h"
#include "core/key_store.h"
#include "core/lock_entry.h"
#include "core/notifier_lists.h"
#include "core/qiva_api.h"
#include "core/result_bookkeeping.h"
#include "core/tee_commands.h"
#include "core/tee_session.h"

namespace {

using namespace qiva::core;

template <typename Operation>
Qiva_result run_locked(Operation operation) {
    std::lock_guard<Core_lock> lock(core_state().core_mutex);
    lock_entry_step();
    return operation();
}

// Marks a critical task as started unless shutdown blocks it. The flag is raised before the
// block is checked a second time, so that a shutdown that set the block in between either
// sees the task or the task sees the block.
bool begin_critical_task() {
    Core_state& state = core_state();
    if (state.shutdown_block.load()) {
        return false;
    }
    state.critical_task.store(true);
    if (state.shutdown_block.load()) {
        state.critical_task.store(false);
        return false;
    }
    return true;
}

// The trusted application dropped everything written under its update lock: the container
// is not stored, whatever processing found, and the RAM block no longer matches its store.
Qiva_result uncommitted_container(Qiva_result result) {
    if (!core_state().tee.lost.load()) {
        load_block();
        static_cast<void>(verify_key_set());
    }
    // With the transport gone, the next call's lock-entry step reloads once it reconnects.
    return result == QIVA_OK || result == QIVA_ERROR_DLC_MISSING_KEY
               ? QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED
               : result;
}

// The service polls the key status once per second without the core lock; that poll is what
// notices a trusted application that came back, without waiting for an application's call.
TEEC_Result key_status_with_recovery(std::uint8_t* buffer, std::uint32_t capacity,
                                     Key_status* status) {
    static_cast<void>(recover_tee_session());
    TEEC_Result result = key_status_query(buffer, capacity, status);
    // A host that restarted shows up as a broken transport on the first command.
    if (result == TEEC_ERROR_COMMUNICATION && recover_tee_session()) {
        result = key_status_query(buffer, capacity, status);
    }
    return result;
}

Qiva_result apply_container(const std::uint8_t* container, std::uint32_t length) {
    if (update_lock(true) != TEEC_SUCCESS) {
        return QIVA_ERROR_BUSY;
    }
    Qiva_result result = process_container(container, length) & 0xFFU;
    deliver_after_notifications();
    // Releasing the lock commits what the container wrote; only then is it stored.
    if (update_lock(false) != TEEC_SUCCESS) {
        result = uncommitted_container(result);
    }
    return result;
}

}  // namespace

extern "C" {

Qiva_result libQIVA_AnnouncePexorID(const std::uint8_t id[23]) {
    return run_locked([&] { return announce_pexor_id(id); });
}

Qiva_result libQIVA_AnnounceVIN(const std::uint8_t vin[17]) {
    return run_locked([&] { return announce_vin(vin); });
}

Qiva_result libQIVA_GetVerificationHash(std::uint8_t hash[16]) {
    return run_locked([&] { return get_verification_hash(hash); });
}

Qiva_result libQIVA_GetKeyList(std::uint32_t* length, std::uint8_t* buffer) {
    return run_locked([&] { return get_key_list(length, buffer); });
}

Qiva_result libQIVA_GetMissingKeyList(std::uint32_t* length, std::uint8_t* buffer) {
    return run_locked([&] { return get_missing_key_list(length, buffer); });
}

Qiva_result libQIVA_GetTrainingCounter(std::uint16_t* counter) {
    return run_locked([&] { return get_training_counter(counter); });
}

Qiva_result libQIVA_GetVIN(std::uint8_t vin[17]) {
    return run_locked([&] { return get_vin(vin); });
}

Qiva_result libQIVA_CheckVerificationHash(const std::uint8_t hash[16]) {
    return run_locked([&] { return check_verification_hash(hash); });
}

Qiva_result libQIVA_HandleDlc(const std::uint8_t* container, std::uint32_t length) {
    if (!begin_critical_task()) {
        return QIVA_ERROR_BUSY;
    }
    Core_state& state = core_state();
    Qiva_result result = QIVA_OK;
    {
        std::lock_guard<Core_lock> lock(state.core_mutex);
        lock_entry_step();
        // A first-use initialisation clears the flag; this task is still running.
        state.critical_task.store(true);
        result = record_result(Api_id::handle_dlc, apply_container(container, length));
        // The container moved the key state itself; no reload needed.
        static_cast<void>(notify_key_state_change(poll_key_state_counter()));
    }
    state.critical_task.store(false);
    return result;
}

Qiva_result libQIVA_GetIdentityHash(std::uint8_t result[16], const std::uint8_t challenge[16]) {
    return run_locked([&] { return get_identity_hash(result, challenge); });
}

Qiva_result libQIVA_GetPssHash(std::uint8_t hash[16]) {
    return run_locked([&] { return get_pss_hash(hash); });
}

Qiva_result libQIVA_GetStatus(Qiva_status* status) {
    return run_locked([&] { return get_status(status); });
}

Qiva_result libQIVA_Debug(const std::uint8_t* request, std::uint16_t request_length,
                          std::uint8_t* response, std::uint16_t* response_length) {
    Core_state& state = core_state();
    Qiva_result result = QIVA_ERROR_BUSY;
    if (!state.shutdown_block.load()) {
        std::lock_guard<Core_lock> lock(state.core_mutex);
        lock_entry_step();
        if (begin_critical_task()) {
            result = run_debug(request, request_length, response, response_length) & 0xFFU;
            state.critical_task.store(false);
        }
    }
    return result;
}

Qiva_result libQIVA_GetCertificate(std::uint16_t type_id, std::uint32_t* length,
                                   std::uint8_t* buffer) {
    return run_locked([&] { return read_certificate(type_id, length, buffer); });
}

Qiva_result libQIVA_GetData(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer) {
    return run_locked([&] { return read_data(type_id, length, buffer); });
}

Qiva_result libQIVA_GetKey(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer) {
    return run_locked([&] { return read_key(type_id, length, buffer); });
}

Qiva_result libQIVA_GetMetaData(std::uint16_t type_id, Qiva_key_metadata* metadata) {
    return run_locked([&] { return read_meta_data(type_id, metadata); });
}

Qiva_result libQIVA_IsTypeIdReady(std::uint16_t type_id) {
    return run_locked([&] { return type_id_ready(type_id); });
}

void qiva_init(void) {
    std::lock_guard<Core_lock> lock(core_state().core_mutex);
    lock_entry_step();
}

void qiva_deinit(void) {
    Core_state& state = core_state();
    std::lock_guard<Core_lock> lock(state.core_mutex);
    state.tee.wanted.store(false);
    if (state.initialised) {
        close_tee_session();
        state.initialised = false;
    }
}

std::uint32_t qiva_isCriticalTaskRunning(void) {
    return core_state().critical_task.load() ? 1U : 0U;
}

void qiva_block_critical_tasks(std::uint8_t on) {
    core_state().shutdown_block.store(on != 0);
}

void qiva_set_event_callback(void* context, Qiva_event_callback callback) {
    Core_state& state = core_state();
    std::lock_guard<std::mutex> lock(state.event_callback_mutex);
    state.event_context = context;
    state.event_callback = callback;
}

void qiva_clear_event_callback(void) {
    qiva_set_event_callback(nullptr, nullptr);
}

void qiva_set_key_state_callback(void* context, Qiva_key_state_callback callback) {
    Core_state& state = core_state();
    std::lock_guard<Core_lock> lock(state.core_mutex);
    state.key_state_context = context;
    state.key_state_callback = callback;
}

std::uint32_t qiva_get_key_status_and_length(std::uint32_t* counter, std::uint32_t* length,
                                             std::uint32_t* stat_count, std::uint32_t* stat_time) {
    if (counter == nullptr || length == nullptr || stat_count == nullptr || stat_time == nullptr) {
        return 0;
    }
    Key_status status;
    status.stat_count = *stat_count;
    status.stat_time = *stat_time;
    const TEEC_Result result = key_status_with_recovery(nullptr, 0, &status);
    *counter = status.counter;
    *length = status.length;
    *stat_count = status.stat_count;
    *stat_time = status.stat_time;
    return result == TEEC_ERROR_SHORT_BUFFER ? 1U : 0U;
}

std::uint32_t qiva_get_key_status_and_data(std::uint32_t* counter, std::uint8_t* buffer,
                                           std::uint32_t* length) {
    if (counter == nullptr || length == nullptr) {
        return 0;
    }
    Key_status status;
    const TEEC_Result result = key_status_with_recovery(buffer, *length, &status);
    *counter = status.counter;
    *length = status.length;
    return result == TEEC_SUCCESS ? 1U : 0U;
}

std::uint32_t qiva_get_tee_version(const char** ta_version, const char** library_version) {
    std::lock_guard<Core_lock> lock(core_state().core_mutex);
    return version_query(ta_version, library_version);
}

}  // extern "C"
