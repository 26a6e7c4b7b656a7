/*
 * Runs the simulated trusted application behind one mutex, opening and closing sessions and
 * looking each command up in a table that fixes its parameter types, how it answers and whether it
 * changes the store. dispatch picks the state a handler works on. A session holding the update
 * lock edits a pending copy, which update_lock commits on release. A changing command outside any
 * lock edits a copy of committed_ that replaces it only after the store save succeeds. The
 * constructor loads committed_ from the store or provisions it, and invoke_command keeps running
 * count and time statistics that handlers receive.
 */
#include "tee/ta/trusted_app.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/log/logging.h"
#include "tee/ta/ta_ids.h"

namespace qiva::tee::ta {
namespace {

constexpr std::size_t kRootKeySize = 32;
// Values of p0.a in an update-lock request; any other value is refused with
// TEEC_ERROR_BAD_PARAMETERS.
constexpr std::uint32_t kLockAcquire = 1;
constexpr std::uint32_t kLockRelease = 0;
constexpr std::string_view kDevelopmentRootKeySeed = "qiva development root key";

// A function-local static creates the logger on first use, and all log calls share it.
ara::log::Logger& ta_logger() {
    static ara::log::Logger& logger =
        ara::log::CreateLogger("QTA", "simulated trusted application", ara::log::LogLevel::kInfo);
    return logger;
}

ara::log::LogStream log_warn() {
    return ara::log::LogStream(ara::log::LogLevel::kWarn, ta_logger());
}
ara::log::LogStream log_error() {
    return ara::log::LogStream(ara::log::LogLevel::kError, ta_logger());
}

// job_code answers TEEC_SUCCESS and puts the job result in p3.b; teec_result answers with the
// handler's own TEEC_Result.
enum class Answer { job_code, teec_result };

// answer decides whether job or service is called, so a job_code row needs job set and a
// teec_result row needs service set. The update-lock row has neither, because dispatch handles it
// before any call. changes_store routes a command through the transaction copies and the busy
// refusal.
struct Command_entry {
    std::uint32_t id;
    std::uint32_t param_types;
    Answer answer;
    bool changes_store;
    std::uint32_t (*job)(Command_context&);
    TEEC_Result (*service)(Command_context&);
};

constexpr std::uint32_t kJobParams0x3105 =
    TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_VALUE_INPUT, TEEC_VALUE_INOUT);
constexpr std::uint32_t kJobParams0x3306 =
    TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_VALUE_INOUT, TEEC_VALUE_INOUT);
constexpr std::uint32_t kJobParams0x3100 =
    TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_VALUE_INPUT, TEEC_VALUE_INOUT);
constexpr std::uint32_t kJobParams0x3110 =
    TEEC_PARAM_TYPES(TEEC_NONE, TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_VALUE_INOUT);
constexpr std::uint32_t kJobParams0x3365 = TEEC_PARAM_TYPES(
    TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_INOUT, TEEC_VALUE_INOUT);

// dispatch requires the exact param_types word, so an operation whose types differ in any slot
// gets TEEC_ERROR_BAD_PARAMETERS before its handler runs.
constexpr Command_entry kCommands[] = {
    {command::kKeyElementSet, kJobParams0x3105, Answer::job_code, true, key_element_set, nullptr},
    {command::kKeyElementGet, kJobParams0x3306, Answer::job_code, false, key_element_get, nullptr},
    {command::kKeyDerive, kJobParams0x3100, Answer::job_code, true, key_derive, nullptr},
    {command::kKeySetValid, kJobParams0x3100, Answer::job_code, true, key_set_valid, nullptr},
    {command::kKeyElementCopy, kJobParams0x3110, Answer::job_code, true, key_element_copy, nullptr},
    {command::kDecrypt, kJobParams0x3365, Answer::job_code, false, authenticated_decrypt, nullptr},
    {command::kMacGenerate, kJobParams0x3365, Answer::job_code, false, mac_generate, nullptr},
    // Handled by the trusted application itself: it opens and commits transactions.
    {command::kUpdateLock, TEEC_PARAM_TYPES(TEEC_VALUE_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE),
     Answer::teec_result, false, nullptr, nullptr},
    {command::kKeyTypeNotification,
     TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE), Answer::teec_result, true,
     nullptr, key_type_notification},
    {command::kKeyStatus,
     TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_VALUE_OUTPUT),
     Answer::teec_result, false, nullptr, key_status},
    {command::kPersistentWrite,
     TEEC_PARAM_TYPES(TEEC_NONE, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE), Answer::teec_result,
     true, nullptr, persistent_write},
    {command::kPersistentRead,
     TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE),
     Answer::teec_result, false, nullptr, persistent_read},
    {command::kVersion, TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE),
     Answer::teec_result, false, nullptr, version},
};

// The ids in the table are distinct, so the first match of this linear scan is the only one.
const Command_entry* find_command(std::uint32_t command_id) {
    for (const Command_entry& entry : kCommands) {
        if (entry.id == command_id) {
            return &entry;
        }
    }
    return nullptr;
}

// Compares the three integer fields, then the eight node bytes with memcmp.
bool same_uuid(const TEEC_UUID& left, const TEEC_UUID& right) {
    return left.timeLow == right.timeLow && left.timeMid == right.timeMid &&
           left.timeHiAndVersion == right.timeHiAndVersion &&
           std::memcmp(left.clockSeqAndNode, right.clockSeqAndNode, sizeof left.clockSeqAndNode) ==
               0;
}

// A loaded store is returned as it is, without using root_key. A new store takes the given key or
// the development key and is written at once; committed_unsynced counts as written here.
Ta_state open_or_provision(Ta_store& store, const std::optional<Bytes>& root_key) {
    // The length is checked before the load, so a wrong-size key throws even when the store
    // already exists.
    if (root_key && root_key->size() != kRootKeySize) {
        throw Store_error("root key must be exactly 32 bytes, got " +
                          std::to_string(root_key->size()));
    }
    if (std::optional<Ta_state> loaded = store.load()) {
        return std::move(*loaded);
    }
    if (!root_key) {
        log_warn() << "new TA store " << store.file_path()
                   << " gets the development root key; give a root key for real key sets";
    }
    Ta_state state = make_initial_state(root_key ? *root_key : development_root_key());
    if (store.save(state) == Save_outcome::failed) {
        throw Store_error("cannot write new TA store '" + store.file_path() + "'");
    }
    return state;
}

}  // namespace

// Every store provisioned without a root key gets this same fixed key.
Bytes development_root_key() {
    return crypto::sha256(reinterpret_cast<const std::uint8_t*>(kDevelopmentRootKeySeed.data()),
                          kDevelopmentRootKeySeed.size());
}

// store_ is declared before committed_, so it is built first and open_or_provision can use it; a
// Store_error from either leaves no Trusted_app.
Trusted_app::Trusted_app(const std::string& storage_dir, const std::optional<Bytes>& root_key,
                         std::unique_ptr<Store_files> files)
    : store_(storage_dir, std::move(files)), committed_(open_or_provision(store_, root_key)) {}

TEEC_Result Trusted_app::open_session(const TEEC_UUID& destination, std::uint32_t login_method,
                                      TEEC_Operation& operation, std::uint32_t& session_id,
                                      std::uint32_t& origin) {
    // Origin stays TEE for a wrong UUID or login method and becomes the trusted application only
    // for the check of p0.
    origin = TEEC_ORIGIN_TEE;
    if (!same_uuid(destination, kTaUuid)) {
        return TEEC_ERROR_ITEM_NOT_FOUND;
    }
    if (login_method != TEEC_LOGIN_PUBLIC) {
        return TEEC_ERROR_ACCESS_DENIED;
    }
    origin = TEEC_ORIGIN_TRUSTED_APP;
    if (TEEC_PARAM_TYPE_GET(operation.paramTypes, 0) != TEEC_VALUE_INPUT ||
        operation.params[0].value.a != kSessionOpenMagic) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // The mutex is taken only after the parameter checks, which touch no shared state.
    const std::lock_guard<std::mutex> lock(ta_mutex_);
    if (sessions_.size() >= kMaxSessions) {
        return TEEC_ERROR_BUSY;
    }
    // Ids count up from 1 and are not reused after a close; operator[] creates a default
    // Ta_session.
    session_id = next_session_id_++;
    sessions_[session_id];
    return TEEC_SUCCESS;
}

void Trusted_app::close_session(std::uint32_t session_id) {
    const std::lock_guard<std::mutex> lock(ta_mutex_);
    sessions_.erase(session_id);
    // A session that goes away (also with a dropped connection) must not keep the lock, and
    // what it had not committed never happened.
    if (holds_lock(session_id)) {
        // The lock is freed even without a pending copy, which is the case until the holder's
        // first successful changing command.
        update_lock_holder_.reset();
        if (pending_) {
            pending_.reset();
            log_warn() << "session " << session_id
                       << " ended holding the update lock; its uncommitted changes are dropped";
        }
    }
}

TEEC_Result Trusted_app::invoke_command(std::uint32_t session_id, std::uint32_t command_id,
                                        TEEC_Operation& operation, std::uint32_t& origin) {
    // Time is taken before the mutex, so the statistics include the wait behind other sessions'
    // commands.
    const auto started = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(ta_mutex_);
    auto session = sessions_.find(session_id);
    if (session == sessions_.end()) {
        // An unknown session is refused with origin TEE and is not counted in the statistics.
        origin = TEEC_ORIGIN_TEE;
        return TEEC_ERROR_BAD_STATE;
    }
    origin = TEEC_ORIGIN_TRUSTED_APP;
    const TEEC_Result result = dispatch(session_id, session->second, command_id, operation);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Counted after dispatch, so a handler's context sees totals without the current command.
    // Every dispatched command counts, even an unsupported or refused one.
    ++statistics_count_;
    statistics_time_us_ += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    return result;
}

TEEC_Result Trusted_app::dispatch(std::uint32_t session_id, Ta_session& session,
                                  std::uint32_t command_id, TEEC_Operation& operation) {
    const Command_entry* entry = find_command(command_id);
    if (entry == nullptr) {
        return TEEC_ERROR_NOT_SUPPORTED;
    }
    if (operation.paramTypes != entry->param_types) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // Handled before the busy check, so a session can ask for the lock while another holds it; the
    // request is answered with b = 0, not refused.
    if (command_id == command::kUpdateLock) {
        return update_lock(session_id, operation.params[0].value);
    }
    const bool holder = holds_lock(session_id);
    // Only changing commands are refused; a reading command from another session still runs on
    // committed_ and never sees the holder's pending copy.
    if (entry->changes_store && update_lock_holder_ && !holder) {
        // The holder's commit would silently undo this change.
        if (entry->answer == Answer::job_code) {
            // A job command reports busy in p3.b and answers TEEC_SUCCESS, like its other job
            // results.
            operation.params[3].value.b = job::kBusy;
            return TEEC_SUCCESS;
        }
        return TEEC_ERROR_BUSY;
    }
    // The lock holder changes its pending copy in place (a failing handler changes nothing);
    // any other change goes to a copy that replaces the committed state once it is on disk.
    std::optional<Ta_state> working;
    // The holder's first changing command copies committed_ into pending_, and its later ones edit
    // pending_ in place. A changing command with no lock held gets the copy in working. Reading
    // commands use state_for directly. After the busy check, !holder here means no session holds
    // the lock.
    const bool fresh_pending = entry->changes_store && holder && !pending_;
    if (fresh_pending) {
        pending_ = committed_;
    } else if (entry->changes_store && !holder) {
        working = committed_;
    }
    // The context binds working by reference, so committed_ is untouched until accept_change
    // succeeds. The statistics are cut to their low 32 bits.
    Command_context context{operation,
                            working ? *working : state_for(session_id),
                            session,
                            session_id,
                            static_cast<std::uint32_t>(statistics_count_),
                            static_cast<std::uint32_t>(statistics_time_us_)};
    bool succeeded = false;
    TEEC_Result result = TEEC_SUCCESS;
    if (entry->answer == Answer::job_code) {
        std::uint32_t code = entry->job(context);
        succeeded = code == job::kOk;
        // A handler failure leaves working unsaved; a save failure turns a successful job into
        // kKeyWriteFail and keeps committed_ as it was.
        if (succeeded && working && !accept_change(std::move(*working))) {
            code = job::kKeyWriteFail;
        }
        operation.params[3].value.b = code;
    } else {
        result = entry->service(context);
        succeeded = result == TEEC_SUCCESS;
        if (succeeded && working && !accept_change(std::move(*working))) {
            result = TEEC_ERROR_GENERIC;
        }
    }
    // A failed first change drops the fresh pending copy, so the holder goes on from committed_ as
    // if the command never ran.
    if (!succeeded && fresh_pending) {
        pending_.reset();
    }
    return result;
}

TEEC_Result Trusted_app::update_lock(std::uint32_t session_id, TEEC_Value& request) {
    const bool held_by_caller = holds_lock(session_id);
    if (request.a == kLockAcquire) {
        // The lock is granted when it is free or already the caller's, so a repeated acquire keeps
        // it; b = 1 reports the grant.
        const bool granted = !update_lock_holder_ || held_by_caller;
        if (granted) {
            update_lock_holder_ = session_id;
        }
        request.b = granted ? 1 : 0;
        return TEEC_SUCCESS;
    }
    if (request.a == kLockRelease) {
        // A release from a session that does not hold the lock changes nothing and answers success
        // with b = 0.
        request.b = held_by_caller ? 1 : 0;
        if (!held_by_caller) {
            return TEEC_SUCCESS;
        }
        // Released whatever the commit does; a failed one leaves the last committed state.
        update_lock_holder_.reset();
        // TEEC_ERROR_GENERIC tells the releasing session that its pending changes were discarded.
        return commit() ? TEEC_SUCCESS : TEEC_ERROR_GENERIC;
    }
    return TEEC_ERROR_BAD_PARAMETERS;
}

bool Trusted_app::holds_lock(std::uint32_t session_id) const {
    return update_lock_holder_ && *update_lock_holder_ == session_id;
}

Ta_state& Trusted_app::state_for(std::uint32_t session_id) {
    // A non-holder always gets committed_, and so does a holder before its first change.
    return pending_ && holds_lock(session_id) ? *pending_ : committed_;
}

// The state is taken by value so it can be moved into committed_ after a successful save; on
// failure it is dropped.
bool Trusted_app::accept_change(Ta_state changed) {
    if (!save(changed)) {
        return false;
    }
    committed_ = std::move(changed);
    return true;
}

bool Trusted_app::commit() {
    // Releasing the lock without any change writes nothing and succeeds.
    if (!pending_) {
        return true;
    }
    // pending_ is cleared before the save, so a failed commit discards the copy and a later
    // acquire starts from committed_.
    Ta_state changed = std::move(*pending_);
    pending_.reset();
    return accept_change(std::move(changed));
}

// Only Save_outcome::failed gives false, which keeps committed_ where it was.
bool Trusted_app::save(const Ta_state& state) {
    switch (store_.save(state)) {
        case Save_outcome::committed:
            return true;
        case Save_outcome::committed_unsynced:
            // The file holds the new state and a restart loads it, so memory follows the file;
            // answering failure here would have the client believe the old state is kept.
            log_error() << "TA store " << store_.file_path()
                        << " was replaced but its directory could not be synced; the change "
                           "may not survive a power loss";
            return true;
        case Save_outcome::failed:
            break;
    }
    log_error() << "cannot write TA store " << store_.file_path();
    return false;
}

}  // namespace qiva::tee::ta
