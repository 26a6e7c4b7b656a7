// The simulated trusted application. It is a Backend itself: the in-process backend hands it
// to the TEEC layer directly, and `qiva-tee-sim` feeds it the commands arriving on its socket.
// Every command runs under one lock.
//
// Changes are transactions. A session that holds the update lock changes a pending copy of
// the state in memory; only it sees that copy, and releasing the lock commits the copy to the
// store in one file replacement (or, when that fails, throws it away and says so). A session
// that ends while holding the lock leaves nothing behind. A changing command outside any
// held lock is its own transaction and is on disk before it is answered; while another session
// holds the lock such a command is refused as busy, since the holder's commit would overwrite
// it. So the store only ever holds whole transactions, whenever the host dies.
#ifndef QIVA_TEE_TA_TRUSTED_APP_H
#define QIVA_TEE_TA_TRUSTED_APP_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tee/ta/ta_commands.h"
#include "tee/ta/ta_state.h"
#include "tee/ta/ta_store.h"
#include "tee/tee_backend.h"

namespace qiva::tee::ta {

class Trusted_app final : public Backend {
public:
    /// Opens the store in `storage_dir`; a new store is provisioned with `root_key` (32 bytes)
    /// or, without one, with the development root key and a logged warning.
    /// Throws Store_error (damaged or locked store, unusable directory, bad root key size).
    Trusted_app(const std::string& storage_dir, const std::optional<Bytes>& root_key,
                std::unique_ptr<Store_files> files = make_posix_store_files());

    TEEC_Result open_session(const TEEC_UUID& destination, std::uint32_t login_method,
                             TEEC_Operation& operation, std::uint32_t& session_id,
                             std::uint32_t& origin) override;
    void close_session(std::uint32_t session_id) override;
    TEEC_Result invoke_command(std::uint32_t session_id, std::uint32_t command_id,
                               TEEC_Operation& operation, std::uint32_t& origin) override;

    static constexpr std::size_t kMaxSessions = 64;

private:
    TEEC_Result dispatch(std::uint32_t session_id, Ta_session& session, std::uint32_t command_id,
                         TEEC_Operation& operation);
    TEEC_Result update_lock(std::uint32_t session_id, TEEC_Value& request);
    bool holds_lock(std::uint32_t session_id) const;
    /// The state a session works on: the holder's pending copy, otherwise the committed one.
    Ta_state& state_for(std::uint32_t session_id);
    /// Puts a changed state on disk and makes it the committed one; false when it is not.
    bool accept_change(Ta_state changed);
    /// Writes the pending copy, if any; false (and the copy is gone) when that failed.
    bool commit();
    bool save(const Ta_state& state);

    std::mutex ta_mutex_;  // guards everything below
    Ta_store store_;
    Ta_state committed_;               // what the store file holds
    std::optional<Ta_state> pending_;  // the lock holder's uncommitted changes
    std::map<std::uint32_t, Ta_session> sessions_;
    std::uint32_t next_session_id_ = 1;
    std::optional<std::uint32_t> update_lock_holder_;
    std::uint64_t statistics_count_ = 0;
    std::uint64_t statistics_time_us_ = 0;
};

/// SHA-256("qiva development root key"), used when a new store gets no root key.
Bytes development_root_key();

}  // namespace qiva::tee::ta

#endif  // QIVA_TEE_TA_TRUSTED_APP_H
