// Routine 0xC00B: compares the key set with a hash the tester gives and keeps the outcome for
// RequestResults.
#pragma once

#include <array>
#include <cstdint>

#include "core/lib_qiva.h"
#include "diag/common/routine_adapter.h"
#include "diag/r_c00b/routine_service_qiva_check_verification_hash.h"

namespace zet::services::diag::r_c00b {

class Routine_check_verification_hash_impl final
    : public Routine_adapter<skeleton::RoutineService_QivaCheckVerificationHashSkeleton> {
public:
    Routine_check_verification_hash_impl(const eb::com::runtime::Instance_id& instance,
                                         Lib_qiva_interface& core);
    ~Routine_check_verification_hash_impl() override;

    eb::com::Future<void> Start(const Meta_info& meta, const std::array<std::uint8_t, 1>& control,
                                const std::array<std::uint8_t, 16>& hash) override;
};

}  // namespace zet::services::diag::r_c00b
