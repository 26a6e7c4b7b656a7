// What the routine adapters share: the stored outcome of the last Start that passed its checks,
// RequestResults handing it out, Cancel, and the refusals of Start. An adapter derives from
// Routine_adapter<its generated skeleton> and implements Start.
//
// The routine services run one call at a time (processing mode 2), so the stored outcome
// needs no lock.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "binding/method_call_processing_mode.h"
#include "binding/trace_incident.h"
#include "core/lib_qiva.h"
#include "diag/common/routine_skeleton.h"
#include "diag/common/uds_negative_response.h"
#include "platform/com/com_exceptions.h"
#include "platform/com/future.h"
#include "platform/log/logging.h"

namespace zet::services::diag {

template <typename Skeleton_t>
class Routine_adapter : public Skeleton_t {
public:
    using Output = typename Skeleton_t::Output;
    using UDSServiceFailed = typename Skeleton_t::Service_interface::UDSServiceFailed;
    // The stored outcome as the "ok, out=" log text shows it.
    using Output_text = std::string (*)(const Output&);

    Routine_adapter(const Routine_adapter&) = delete;
    Routine_adapter& operator=(const Routine_adapter&) = delete;

    eb::com::Future<void> Cancel(const Meta_info& /*meta*/) override {
        return eb::com::make_ready_future();
    }

    eb::com::Future<Output> RequestResults(const Meta_info& /*meta*/) override {
        if (result_available_ == 1) {
            ara::log::LogDebug() << results_prefix_
                                 << "::RequestResults ->ok, out=" << output_text_(stored_result_);
            return eb::com::make_ready_future(stored_result_);
        }
        ara::log::LogError() << results_prefix_ << "::RequestResults ->no result available";
        return eb::com::make_exceptional_future<Output>(
            std::make_exception_ptr(UDSServiceFailed(no_result_available)));
    }

protected:
    // A port that cannot be built is traced as "Service_instantiation_error" and the exception
    // goes on to the creator.
    Routine_adapter(const eb::com::runtime::Instance_id& instance, Lib_qiva_interface& core,
                    const char* results_prefix, Output_text output_text) try
        : Skeleton_t(instance, ac::com::cpp_binding::Method_call_processing_mode::sequential),
          core_(core),
          results_prefix_(results_prefix),
          output_text_(output_text) {
    } catch (const ac::com::Invalid_argument_exception& error) {
        ac::com::cpp_binding::trace::service_instantiation_error(instance, error.what());
    }

    ~Routine_adapter() override = default;

    // Start refused by a check: logged as an error, the stored outcome stays as it is.
    static eb::com::Future<void> refuse(const char* log_text, Uds_negative_response response) {
        ara::log::LogError() << log_text;
        return eb::com::make_exceptional_future<void>(
            std::make_exception_ptr(UDSServiceFailed(response)));
    }

    // Start reached the core: its outcome replaces the stored one and Start answers positively
    // whatever the core said.
    eb::com::Future<void> keep(Output outcome) {
        stored_result_ = std::move(outcome);
        result_available_ = 1;
        return eb::com::make_ready_future();
    }

    // The most-derived adapter calls this from its destructor: requests still in progress
    // call its methods until the offer is withdrawn.
    void withdraw() noexcept {
        if (this->port().is_offered()) {
            this->StopOfferService();
        }
    }

    Lib_qiva_interface& core() noexcept { return core_; }

private:
    std::uint8_t result_available_{0};
    Output stored_result_{};
    Lib_qiva_interface& core_;
    const char* results_prefix_;
    Output_text output_text_;
};

}  // namespace zet::services::diag
