/*
 * Runs the status routine. Start refuses any control byte other than control_run, asks the core
 * for its status record, and keeps the reordered Output for RequestResults. When the core call
 * fails, the record is replaced by failure_fill, so the tester still gets a complete Output whose
 * status and result bytes show the failure.
 */
#include "diag/r_c00f/routine_get_status_impl.h"

#include <string>

#include "diag/common/routine_status.h"
#include "platform/log/logging.h"

namespace zet::services::diag::r_c00f {
namespace {

using Output = RoutineService_QivaGetState::RequestResults::Output;

// Handed to the adapter in the constructor. std::to_string promotes the status byte, so it renders
// as a decimal number.
std::string status_text(const Output& output) {
    return std::to_string(output.status);
}

// What the tester reads when the core could not give its status.
constexpr Qiva_status failure_fill{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00FF};

// The tester expects the flags and reserved bytes behind the attribute word.
Output reordered(std::uint8_t status, std::uint8_t result, const Qiva_status& core_status) {
    // Aggregate initialisation follows Output's declaration order, so this list must change
    // whenever Output's members do.
    return Output{status,
                  result,
                  core_status.structure_version,
                  core_status.format,
                  core_status.container_attribute_1,
                  core_status.container_attribute_2,
                  core_status.container_attribute_3,
                  core_status.container_attribute_word,
                  core_status.flags,
                  core_status.reserved};
}

}  // namespace

Routine_get_status_impl::Routine_get_status_impl(const eb::com::runtime::Instance_id& instance,
                                                 Lib_qiva_interface& core)
    : Routine_adapter(instance, core, "Routine_get_status_impl", &status_text) {}

Routine_get_status_impl::~Routine_get_status_impl() {
    withdraw();
}

eb::com::Future<void> Routine_get_status_impl::Start(const Meta_info& /*meta*/,
                                                     const std::uint8_t& control) {
    // Any other control value ends Start without calling the core.
    if (control != control_run) {
        return refuse("Routine_get_status_impl::Start ->bad input", bad_input);
    }
    Qiva_status core_status{};
    const Qiva_result result = core().GetStatus(&core_status);
    const bool succeeded = result == QIVA_OK;
    if (succeeded) {
        ara::log::LogDebug() << "Routine_get_status_impl::Start ->libQIVA_GetStatus: ok";
    } else {
        ara::log::LogError() << "Routine_get_status_impl::Start ->libQIVA_GetStatus: res="
                             << result;
        // Replaces the whole record, so on failure the tester never reads the zeroed record or any
        // values GetStatus left in it.
        core_status = failure_fill;
    }
    return keep(reordered(routine_status(succeeded), result_byte(result), core_status));
}

}  // namespace zet::services::diag::r_c00f
