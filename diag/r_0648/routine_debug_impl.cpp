/*
 * Runs routine 0x0648. Start checks the request length and control byte, then sends the request to
 * the core's Debug call with a fixed response buffer. It trims the response to the reported length
 * and hands status, result byte and response to keep. The response_text callback given to the base
 * renders the kept response as text.
 */
#include "diag/r_0648/routine_debug_impl.h"

#include <algorithm>
#include <string>

#include "diag/common/byte_text.h"
#include "diag/common/routine_status.h"
#include "platform/log/logging.h"

namespace zet::services::diag::r_0648 {
namespace {

using Output = RoutineService_QivaDebug::RequestResults::Output;

std::string response_text(const Output& output) {
    return bytes_as_text(output.response);
}

}  // namespace

Routine_debug_impl::Routine_debug_impl(const eb::com::runtime::Instance_id& instance,
                                       Lib_qiva_interface& core)
    : Routine_adapter(instance, core, "Routine_debug_impl", &response_text) {}

Routine_debug_impl::~Routine_debug_impl() {
    withdraw();
}

eb::com::Future<void> Routine_debug_impl::Start(const Meta_info& /*meta*/,
                                                const std::uint8_t& control,
                                                const std::vector<std::uint8_t>& request) {
    // Length is checked before the control byte, so a 14-byte request with a wrong control byte is
    // answered with invalid_length, not bad_input.
    if (request.size() < min_request_length || request.size() > max_request_length) {
        return refuse("Routine_debug_impl::Start ->invalid length", invalid_length);
    }
    if (control != control_run) {
        return refuse("Routine_debug_impl::Start ->bad input", bad_input);
    }
    ara::log::LogDebug() << "Routine_debug_impl::Start ->input=" << bytes_as_text(request);
    // A fresh buffer: a failed request must not hand out what an earlier one left behind.
    Output output{};
    output.response.assign(response_capacity, 0);
    // Passed by pointer as the buffer size and read back afterwards as the response length. A
    // reported 60 still leaves 47 bytes; a reported 5 leaves 5.
    std::uint16_t response_length = response_capacity;
    const Qiva_result result =
        core().Debug(request.data(), static_cast<std::uint16_t>(request.size()),
                     output.response.data(), &response_length);
    // Never more than the buffer the core was given, whatever length it reports.
    output.response.resize(std::min(response_length, response_capacity));
    const bool succeeded = result == QIVA_OK;
    if (succeeded) {
        ara::log::LogDebug() << "Routine_debug_impl::Start ->libQIVA_Debug: ok";
    } else {
        ara::log::LogError() << "Routine_debug_impl::Start ->libQIVA_Debug: res=" << result;
    }
    output.status = routine_status(succeeded);
    output.result = result_byte(result);
    return keep(std::move(output));
}

}  // namespace zet::services::diag::r_0648
