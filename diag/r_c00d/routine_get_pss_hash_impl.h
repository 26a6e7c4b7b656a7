// Routine 0xC00D: the PSS hash of the key set, kept for RequestResults.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"
#include "diag/common/routine_adapter.h"
#include "diag/r_c00d/routine_service_qiva_get_pss_hash.h"

namespace zet::services::diag::r_c00d {

class Routine_get_pss_hash_impl final
    : public Routine_adapter<skeleton::RoutineService_QivaGetPssHashSkeleton> {
public:
    Routine_get_pss_hash_impl(const eb::com::runtime::Instance_id& instance,
                              Lib_qiva_interface& core);
    ~Routine_get_pss_hash_impl() override;

    eb::com::Future<void> Start(const Meta_info& meta, const std::uint8_t& control) override;
};

}  // namespace zet::services::diag::r_c00d
