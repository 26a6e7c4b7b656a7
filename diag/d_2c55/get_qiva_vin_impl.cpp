/*
 * Answers each read of 0x2C55 by having the core write the VIN into a zeroed output and adding the
 * result byte. This adapter uses sequential call processing.
 */
#include "diag/d_2c55/get_qiva_vin_impl.h"

#include "diag/common/result_byte.h"

namespace zet::services::diag::d_2c55 {

Get_qiva_vin_impl::Get_qiva_vin_impl(const eb::com::runtime::Instance_id& instance,
                                     Lib_qiva_interface& core)
    : Data_identifier_adapter(
          instance, ac::com::cpp_binding::Method_call_processing_mode::sequential, core) {}

Get_qiva_vin_impl::~Get_qiva_vin_impl() {
    withdraw();
}

eb::com::Future<Get_qiva_vin_impl::Output> Get_qiva_vin_impl::Read(const Meta_info& /*meta*/) {
    // Zeroed, so any VIN bytes that GetVIN leaves unwritten go out as 0.
    Output output{};
    const Qiva_result result = core().GetVIN(output.vin.data());
    output.result = {result_byte(result)};
    return eb::com::make_ready_future(output);
}

}  // namespace zet::services::diag::d_2c55
