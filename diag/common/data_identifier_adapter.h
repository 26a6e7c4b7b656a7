// What the data-identifier adapters share: the core they read from and Cancel. An adapter
// derives from Data_identifier_adapter<its generated skeleton> and implements Read; it keeps
// no state of its own, so parallel reads (processing mode 1) need no lock.
#pragma once

#include "binding/method_call_processing_mode.h"
#include "binding/trace_incident.h"
#include "core/lib_qiva.h"
#include "diag/common/data_identifier_skeleton.h"
#include "platform/com/com_exceptions.h"
#include "platform/com/future.h"

namespace zet::services::diag {

template <typename Skeleton_t>
class Data_identifier_adapter : public Skeleton_t {
public:
    using Output = typename Skeleton_t::Output;

    Data_identifier_adapter(const Data_identifier_adapter&) = delete;
    Data_identifier_adapter& operator=(const Data_identifier_adapter&) = delete;

    eb::com::Future<void> Cancel(const Meta_info& /*meta*/) override {
        return eb::com::make_ready_future();
    }

protected:
    // A port that cannot be built is traced as "Service_instantiation_error" and the exception
    // goes on to the creator.
    Data_identifier_adapter(const eb::com::runtime::Instance_id& instance,
                            ac::com::cpp_binding::Method_call_processing_mode mode,
                            Lib_qiva_interface& core) try
        : Skeleton_t(instance, mode), core_(core) {
    } catch (const ac::com::Invalid_argument_exception& error) {
        ac::com::cpp_binding::trace::service_instantiation_error(instance, error.what());
    }

    ~Data_identifier_adapter() override = default;

    // The most-derived adapter calls this from its destructor: requests still in progress
    // call its methods until the offer is withdrawn.
    void withdraw() noexcept {
        if (this->port().is_offered()) {
            this->StopOfferService();
        }
    }

    Lib_qiva_interface& core() noexcept { return core_; }

private:
    Lib_qiva_interface& core_;
};

}  // namespace zet::services::diag
