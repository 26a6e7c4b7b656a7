/*
 * Opens and closes the core's one TEEC context and session under tee.session_mutex, keeping
 * tee.open in step with whether the session exists.
 */
#include "core/tee_session.h"

#include "core/core_state.h"
#include "tee/ta_protocol.h"

namespace qiva::core {
namespace {

constexpr const TEEC_UUID& kTrustedAppUuid = tee::protocol::kTaUuid;
// The trusted application only accepts sessions that announce this client value.
constexpr std::uint32_t kSessionOpenValue = tee::protocol::kSessionOpenMagic;

}  // namespace

TEEC_Result open_tee_session() {
    Tee_session_state& tee = core_state().tee;
    std::lock_guard<std::mutex> lock(tee.session_mutex);
    if (tee.open.load()) {
        return TEEC_SUCCESS;
    }
    // A null name selects the default TEE.
    TEEC_Result result = TEEC_InitializeContext(nullptr, &tee.context);
    if (result != TEEC_SUCCESS) {
        return result;
    }
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    operation.params[0].value.a = kSessionOpenValue;
    operation.params[0].value.b = 0;
    std::uint32_t origin = 0;
    result = TEEC_OpenSession(&tee.context, &tee.session, &kTrustedAppUuid, TEEC_LOGIN_PUBLIC,
                              nullptr, &operation, &origin);
    // A failed open finalizes the context again, so the next call starts over with
    // InitializeContext.
    if (result != TEEC_SUCCESS) {
        TEEC_FinalizeContext(&tee.context);
    }
    tee.open.store(result == TEEC_SUCCESS);
    return result;
}

void close_tee_session() {
    Tee_session_state& tee = core_state().tee;
    std::lock_guard<std::mutex> lock(tee.session_mutex);
    // Cleared even when nothing is open, so a reopened session does not start out lost.
    tee.lost.store(false);
    if (tee.open.load()) {
        // The flag drops before the handles are released, and the session closes before its
        // context.
        tee.open.store(false);
        TEEC_CloseSession(&tee.session);
        TEEC_FinalizeContext(&tee.context);
    }
}

}  // namespace qiva::core
