// The simulated trusted application. It is a Backend itself: the in-process backend hands it
// to the TEEC layer directly, and `qiva-tee-sim` feeds it the commands arriving on its socket.
// Every command runs under one lock; a command that changes the store is applied to a copy
// that replaces the live state only once it is on disk.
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
    Trusted_app(const std::string& storage_dir, const std::optional<Bytes>& root_key);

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

    std::mutex ta_mutex_;  // guards everything below
    Ta_store store_;
    Ta_state state_;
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
