// ApplServices over the core: the verification hash on request. The events are sent by the
// service controller's key-status update through KeyTypeUpdatedBeforeCall.send() and
// KeyTypeUpdatedAfterCall.send().
#pragma once

#include "core/lib_qiva.h"
#include "interfaces/applservices/applservices.h"

namespace qiva::interfaces::applservices {

class ApplServices_impl final : public skeleton::ApplServicesSkeleton {
public:
    // Not offered yet; the owner offers and withdraws. `core` must outlive the object.
    ApplServices_impl(eb::com::runtime::Instance_id instance, Lib_qiva_interface& core);
    ~ApplServices_impl() override;
    ApplServices_impl(const ApplServices_impl&) = delete;
    ApplServices_impl& operator=(const ApplServices_impl&) = delete;

    eb::com::Future<ApplServices::GetVerificationHash::Output> GetVerificationHash() override;

private:
    Lib_qiva_interface* core_;
};

}  // namespace qiva::interfaces::applservices
