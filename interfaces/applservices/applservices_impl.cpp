/*
 * Implements GetVerificationHash by letting the core write the hash into a fresh output, then
 * handing the core's result to reply(), which logs the code and answers with either the output or
 * the ApplServices error class for that code. The static_asserts fail the build if a class's code
 * drifts from the core's constant of the same name.
 */
#include "interfaces/applservices/applservices_impl.h"

#include <utility>

#include "interfaces/common/core_reply.h"
#include "interfaces/common/teardown.h"

namespace qiva::interfaces::applservices {

// The error classes carry the core's result codes of the same names.
static_assert(ApplServices::QIVA_ERROR_GENERAL::code == QIVA_ERROR_GENERAL);
static_assert(ApplServices::QIVA_ERROR_TYPEID_NOT_SUPPORTED::code ==
              QIVA_ERROR_TYPEID_NOT_SUPPORTED);
static_assert(ApplServices::QIVA_ERROR_BUSY::code == QIVA_ERROR_BUSY);
static_assert(ApplServices::QIVA_ERROR_SMALL_BUFFER::code == QIVA_ERROR_SMALL_BUFFER);
static_assert(ApplServices::QIVA_ERROR_DLC_VERIFICATION_MISMATCH::code ==
              QIVA_ERROR_DLC_VERIFICATION_MISMATCH);
static_assert(ApplServices::QIVA_ERROR_CRYPTO_E_BUSY::code == QIVA_ERROR_CRYPTO_E_BUSY);
static_assert(ApplServices::QIVA_ERROR_CRYPTO_E_QUEUE_FULL::code == QIVA_ERROR_CRYPTO_E_QUEUE_FULL);
static_assert(ApplServices::QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL::code ==
              QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL);
static_assert(ApplServices::QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH::code ==
              QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH);

ApplServices_impl::ApplServices_impl(eb::com::runtime::Instance_id instance,
                                     Lib_qiva_interface& core)
    : ApplServicesSkeleton(std::move(instance),
                           ac::com::cpp_binding::Method_call_processing_mode::sequential),
      core_(&core) {}

ApplServices_impl::~ApplServices_impl() {
    // Runs before the members go, so no request can reach GetVerificationHash while this object is
    // being taken apart.
    withdraw_before_destruction(*this);
}

eb::com::Future<ApplServices::GetVerificationHash::Output>
ApplServices_impl::GetVerificationHash() {
    using Output = ApplServices::GetVerificationHash::Output;
    // Value-initialised, so the 16-byte array is all zeros before the core writes into it.
    Output output{};
    // Only the low 8 bits of this result decide the reply; see result_code.
    const Qiva_result result = core_->GetVerificationHash(output.verificationHash.data());
    // output_fits keeps its default of true, so code 0 always answers with the hash.
    return reply<Output, ApplServices::Errors>("ApplServices_impl::GetVerificationHash = ", result,
                                               [&] { return output; });
}

}  // namespace qiva::interfaces::applservices
