// Routine 0xC00C: the identity hash over a tester's challenge, kept for RequestResults.
#pragma once

#include <array>
#include <cstdint>

#include "core/lib_qiva.h"
#include "diag/common/routine_adapter.h"
#include "diag/r_c00c/routine_service_qiva_get_identity_hash.h"

namespace zet::services::diag::r_c00c {

// Serves routine 0xC00C through Routine_adapter; its Start checks the control byte and fills the
// identity hash from the core.
class Routine_get_identity_hash_impl final
    : public Routine_adapter<skeleton::RoutineService_QivaGetIdentityHashSkeleton> {
public:
    Routine_get_identity_hash_impl(const eb::com::runtime::Instance_id& instance,
                                   Lib_qiva_interface& core);
    // Calls withdraw before the adapter base is destroyed.
    ~Routine_get_identity_hash_impl() override;

    // The challenge is a fixed 16-byte array, so there is no length to check.
    eb::com::Future<void> Start(const Meta_info& meta, const std::array<std::uint8_t, 1>& control,
                                const std::array<std::uint8_t, 16>& challenge) override;
};

}  // namespace zet::services::diag::r_c00c
