/*
 * Runs routine 0xC00B. Start checks the single control byte, passes the 16-byte hash to the core's
 * CheckVerificationHash, and hands status and result byte to keep. Both inputs are fixed-size
 * arrays, so no length check is needed. The status_text callback given to the base renders the
 * kept status as a number.
 */
#include "diag/r_c00b/routine_check_verification_hash_impl.h"

#include <string>

#include "diag/common/byte_text.h"
#include "diag/common/routine_status.h"
#include "platform/log/logging.h"

namespace zet::services::diag::r_c00b {
namespace {

using Output = RoutineService_QivaCheckVerificationHash::RequestResults::Output;

std::string status_text(const Output& output) {
    return std::to_string(output.status);
}

// A mismatch is an answer to the question the tester asked, not a failure of the routine.
bool counts_as_success(Qiva_result result) {
    // QIVA_ERROR_DLC_VERIFICATION_MISMATCH gives status 0x24 just like QIVA_OK, so only the result
    // byte, built from the raw result, can tell them apart.
    return result == QIVA_OK || result == QIVA_ERROR_DLC_VERIFICATION_MISMATCH;
}

}  // namespace

Routine_check_verification_hash_impl::Routine_check_verification_hash_impl(
    const eb::com::runtime::Instance_id& instance, Lib_qiva_interface& core)
    : Routine_adapter(instance, core, "RoutineService_QivaCheckVerificationHashSkeleton",
                      &status_text) {}

Routine_check_verification_hash_impl::~Routine_check_verification_hash_impl() {
    withdraw();
}

eb::com::Future<void> Routine_check_verification_hash_impl::Start(
    const Meta_info& /*meta*/, const std::array<std::uint8_t, 1>& control,
    const std::array<std::uint8_t, 16>& hash) {
    // A control array other than {0} is answered with bad_input, and the core is not called.
    if (control[0] != control_run) {
        return refuse("Routine_check_verification_hash_impl::Start ->bad input", bad_input);
    }
    ara::log::LogDebug() << "Routine_check_verification_hash_impl::Start ->input="
                         << bytes_as_text(hash);
    const Qiva_result result = core().CheckVerificationHash(hash.data());
    const bool succeeded = counts_as_success(result);
    if (succeeded) {
        ara::log::LogDebug() << "Routine_check_verification_hash_impl::Start "
                                "->libQIVA_CheckVerificationHash: ok, res="
                             << result;
    } else {
        ara::log::LogError() << "Routine_check_verification_hash_impl::Start "
                                "->libQIVA_CheckVerificationHash: res="
                             << result;
    }
    // The status comes from the widened success test; the result byte comes from the raw result.
    return keep(Output{routine_status(succeeded), result_byte(result)});
}

}  // namespace zet::services::diag::r_c00b
