/*
 * Runs routine 0xC00D. Start takes only the control byte, has the core write the PSS hash into the
 * output, and hands status, result byte and hash to keep. Only QIVA_OK counts as success. No input
 * is logged, since there is none. The hash_text callback renders the kept hash as text.
 */
#include "diag/r_c00d/routine_get_pss_hash_impl.h"

#include <string>

#include "diag/common/byte_text.h"
#include "diag/common/routine_status.h"
#include "platform/log/logging.h"

namespace zet::services::diag::r_c00d {
namespace {

using Output = RoutineService_QivaGetPssHash::RequestResults::Output;

std::string hash_text(const Output& output) {
    return bytes_as_text(output.hash);
}

}  // namespace

Routine_get_pss_hash_impl::Routine_get_pss_hash_impl(const eb::com::runtime::Instance_id& instance,
                                                     Lib_qiva_interface& core)
    : Routine_adapter(instance, core, "Routine_get_pss_hash_impl", &hash_text) {}

Routine_get_pss_hash_impl::~Routine_get_pss_hash_impl() {
    withdraw();
}

eb::com::Future<void> Routine_get_pss_hash_impl::Start(const Meta_info& /*meta*/,
                                                       const std::uint8_t& control) {
    // Any control byte other than control_run is answered with bad_input, and the core is not
    // called.
    if (control != control_run) {
        return refuse("Routine_get_pss_hash_impl::Start ->bad input", bad_input);
    }
    Output output{};
    const Qiva_result result = core().GetPssHash(output.hash.data());
    const bool succeeded = result == QIVA_OK;
    if (succeeded) {
        ara::log::LogDebug() << "Routine_get_pss_hash_impl::Start ->libQIVA_GetPssHash: ok";
    } else {
        ara::log::LogError() << "Routine_get_pss_hash_impl::Start ->libQIVA_GetPssHash: res="
                             << result;
        // On failure the hash is all 0xFF instead of whatever the core may have written.
        output.hash.fill(0xFF);
    }
    output.status = {routine_status(succeeded)};
    output.result = {result_byte(result)};
    return keep(output);
}

}  // namespace zet::services::diag::r_c00d
