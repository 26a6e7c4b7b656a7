// DiagServices over the core: each method is one synchronous core call, one log line and
// either the converted output or this interface's error for the core's result code.
#pragma once

#include "core/lib_qiva.h"
#include "interfaces/diagservices/diagservices.h"

namespace qiva::interfaces::diagservices {

class DiagServices_impl final : public skeleton::DiagServicesSkeleton {
public:
    // Not offered yet; the owner offers and withdraws. `core` must outlive the object.
    DiagServices_impl(eb::com::runtime::Instance_id instance, Lib_qiva_interface& core);
    ~DiagServices_impl() override;
    DiagServices_impl(const DiagServices_impl&) = delete;
    DiagServices_impl& operator=(const DiagServices_impl&) = delete;

    eb::com::Future<void> CheckVerificationHash(const Hash& hash) override;
    eb::com::Future<DiagServices::Debug::Output> Debug(const Bytes& request) override;
    eb::com::Future<DiagServices::GetIdentityHash::Output> GetIdentityHash(
        const Hash& challenge) override;
    eb::com::Future<DiagServices::GetKeyList::Output> GetKeyList() override;
    eb::com::Future<DiagServices::GetMissingKeyList::Output> GetMissingKeyList() override;
    eb::com::Future<DiagServices::GetPssHash::Output> GetPssHash() override;
    eb::com::Future<DiagServices::GetStatus::Output> GetStatus() override;
    eb::com::Future<DiagServices::GetTrainingCounter::Output> GetTrainingCounter() override;
    eb::com::Future<DiagServices::GetQivaVIN::Output> GetQivaVIN() override;
    eb::com::Future<void> HandleDlc(const Bytes& container) override;

private:
    Lib_qiva_interface* core_;
};

}  // namespace qiva::interfaces::diagservices
