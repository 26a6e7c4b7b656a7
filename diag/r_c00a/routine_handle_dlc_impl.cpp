/*
 * Runs routine 0xC00A. Start checks the container length and control byte, passes the container to
 * the core's HandleDlc, and hands a status and result byte to keep. QIVA_OK and
 * QIVA_ERROR_DLC_MISSING_KEY both give the succeeded status, and only the result byte, built from
 * the raw result, can tell them apart. The status_text callback given to the base renders the kept
 * status as a number.
 */
#include "diag/r_c00a/routine_handle_dlc_impl.h"

#include <string>

#include "diag/common/byte_text.h"
#include "diag/common/routine_status.h"
#include "platform/log/logging.h"

namespace zet::services::diag::r_c00a {
namespace {

using Output = RoutineService_QivaHandleDownloadcontainer::RequestResults::Output;

std::string status_text(const Output& output) {
    return std::to_string(output.status);
}

// A container that lacks keys for some configured type ids is still applied.
bool counts_as_success(Qiva_result result) {
    return result == QIVA_OK || result == QIVA_ERROR_DLC_MISSING_KEY;
}

}  // namespace

Routine_handle_dlc_impl::Routine_handle_dlc_impl(const eb::com::runtime::Instance_id& instance,
                                                 Lib_qiva_interface& core)
    : Routine_adapter(instance, core, "Routine_handle_dlc_impl", &status_text) {}

Routine_handle_dlc_impl::~Routine_handle_dlc_impl() {
    withdraw();
}

eb::com::Future<void> Routine_handle_dlc_impl::Start(const Meta_info& /*meta*/,
                                                     const std::uint8_t& control,
                                                     const std::vector<std::uint8_t>& container) {
    // Bounds are inclusive: 70 and 4090 bytes pass, while 69 or 4091 are answered with
    // invalid_length before the control byte is looked at.
    if (container.size() < min_container_length || container.size() > max_container_length) {
        return refuse("Routine_handle_dlc_impl::Start ->invalid length", invalid_length);
    }
    if (control != control_run) {
        return refuse("Routine_handle_dlc_impl::Start ->bad input", bad_input);
    }
    ara::log::LogDebug() << "Routine_handle_dlc_impl::Start ->input=" << bytes_as_text(container);
    // The length fits the 32-bit parameter, since anything over 4090 bytes was refused above.
    const Qiva_result result =
        core().HandleDlc(container.data(), static_cast<std::uint32_t>(container.size()));
    const bool succeeded = counts_as_success(result);
    if (succeeded) {
        ara::log::LogDebug() << "Routine_handle_dlc_impl::Start ->libQIVA_HandleDlc: ok, res="
                             << result;
    } else {
        ara::log::LogError() << "Routine_handle_dlc_impl::Start ->libQIVA_HandleDlc: res="
                             << result;
    }
    return keep(Output{routine_status(succeeded), result_byte(result)});
}

}  // namespace zet::services::diag::r_c00a
