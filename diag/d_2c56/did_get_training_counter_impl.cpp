/*
 * Answers each read of 0x2C56 by having the core write the training counter into a local and
 * returning it with the result byte. Calls are processed in parallel mode.
 */
#include "diag/d_2c56/did_get_training_counter_impl.h"

#include "diag/common/result_byte.h"

namespace zet::services::diag::d_2c56 {

Did_get_training_counter_impl::Did_get_training_counter_impl(
    const eb::com::runtime::Instance_id& instance, Lib_qiva_interface& core)
    : Data_identifier_adapter(instance, ac::com::cpp_binding::Method_call_processing_mode::parallel,
                              core) {}

Did_get_training_counter_impl::~Did_get_training_counter_impl() {
    withdraw();
}

eb::com::Future<Did_get_training_counter_impl::Output> Did_get_training_counter_impl::Read(
    const Meta_info& /*meta*/) {
    // Starts at 0, which is what goes out if GetTrainingCounter leaves it unwritten.
    std::uint16_t counter = 0;
    const Qiva_result result = core().GetTrainingCounter(&counter);
    return eb::com::make_ready_future(Output{result_byte(result), counter});
}

}  // namespace zet::services::diag::d_2c56
