// The command handlers of the simulated trusted application. The dispatcher (trusted_app.cpp)
// has already checked the parameter types; a job handler returns the job code that goes into
// p3.b, the other handlers return the TEEC result.
#ifndef QIVA_TEE_TA_TA_COMMANDS_H
#define QIVA_TEE_TA_TA_COMMANDS_H

#include <cstdint>
#include <optional>

#include "tee/ta/crypto_profile.h"
#include "tee/ta/ta_state.h"
#include "tee/tee_client_api.h"

namespace qiva::tee::ta {

struct Ta_session {
    crypto::Hmac_sha256 mac;  ///< the computation of MAC modes 2, 4 and 12
};

struct Command_context {
    TEEC_Operation& op;
    /// The state the command works on. A handler that fails must leave it untouched: a lock
    /// holder's changes go straight into its pending transaction.
    Ta_state& state;
    Ta_session& session;
    std::uint32_t session_id;
    std::uint32_t statistics_count;
    std::uint32_t statistics_time_us;
};

// Key jobs (job code results).
std::uint32_t key_element_set(Command_context& context);
std::uint32_t key_element_get(Command_context& context);
std::uint32_t key_derive(Command_context& context);
std::uint32_t key_set_valid(Command_context& context);
std::uint32_t key_element_copy(Command_context& context);

// Crypto jobs (job code results).
std::uint32_t authenticated_decrypt(Command_context& context);
std::uint32_t mac_generate(Command_context& context);

// Service commands (TEEC results). The update lock is the trusted application's own: it opens
// and commits transactions.
TEEC_Result key_type_notification(Command_context& context);
TEEC_Result key_status(Command_context& context);
TEEC_Result persistent_write(Command_context& context);
TEEC_Result persistent_read(Command_context& context);
TEEC_Result version(Command_context& context);

/// Copies `size` bytes into an output memref and sets its size. When they do not fit (or the
/// buffer is null) the size becomes the required one and nothing is copied.
bool put_output(TEEC_TempMemoryReference& memref, const std::uint8_t* data, std::size_t size);

/// The contents of an input memref.
Bytes input_bytes(const TEEC_TempMemoryReference& memref);

}  // namespace qiva::tee::ta

#endif  // QIVA_TEE_TA_TA_COMMANDS_H
