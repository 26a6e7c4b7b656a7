/*
 * Runs routine 0xC00C. Start checks the control byte, has the core write the identity hash over
 * the 16-byte challenge straight into the output, and hands status, result byte and hash to keep.
 * Only QIVA_OK counts as success. The hash_text callback given to the base renders the kept hash
 * as text.
 */
#include "diag/r_c00c/routine_get_identity_hash_impl.h"

#include <string>

#include "diag/common/byte_text.h"
#include "diag/common/routine_status.h"
#include "platform/log/logging.h"

namespace zet::services::diag::r_c00c {
namespace {

using Output = RoutineService_QivaGetIdentityHash::RequestResults::Output;

std::string hash_text(const Output& output) {
    return bytes_as_text(output.hash);
}

}  // namespace

Routine_get_identity_hash_impl::Routine_get_identity_hash_impl(
    const eb::com::runtime::Instance_id& instance, Lib_qiva_interface& core)
    : Routine_adapter(instance, core, "Routine_get_identity_hash_impl", &hash_text) {}

Routine_get_identity_hash_impl::~Routine_get_identity_hash_impl() {
    withdraw();
}

eb::com::Future<void> Routine_get_identity_hash_impl::Start(
    const Meta_info& /*meta*/, const std::array<std::uint8_t, 1>& control,
    const std::array<std::uint8_t, 16>& challenge) {
    if (control[0] != control_run) {
        return refuse("Routine_get_identity_hash_impl::Start ->bad input", bad_input);
    }
    ara::log::LogDebug() << "Routine_get_identity_hash_impl::Start ->input="
                         << bytes_as_text(challenge);
    Output output{};
    const Qiva_result result = core().GetIdentityHash(output.hash.data(), challenge.data());
    const bool succeeded = result == QIVA_OK;
    if (succeeded) {
        ara::log::LogDebug()
            << "Routine_get_identity_hash_impl::Start ->libQIVA_GetIdentityHash: ok";
    } else {
        ara::log::LogError()
            << "Routine_get_identity_hash_impl::Start ->libQIVA_GetIdentityHash: res=" << result;
        // A failed run reports sixteen 0xFF bytes rather than whatever the core left in the
        // buffer.
        output.hash.fill(0xFF);
    }
    // Braces are used because status and result are one-element arrays here.
    output.status = {routine_status(succeeded)};
    output.result = {result_byte(result)};
    return keep(output);
}

}  // namespace zet::services::diag::r_c00c
