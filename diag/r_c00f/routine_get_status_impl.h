// Routine 0xC00F: the core's status record, reordered for the tester and kept for
// RequestResults.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"
#include "diag/common/routine_adapter.h"
#include "diag/r_c00f/routine_service_qiva_get_state.h"

namespace zet::services::diag::r_c00f {

class Routine_get_status_impl final
    : public Routine_adapter<skeleton::RoutineService_QivaGetStateSkeleton> {
public:
    Routine_get_status_impl(const eb::com::runtime::Instance_id& instance,
                            Lib_qiva_interface& core);
    ~Routine_get_status_impl() override;

    eb::com::Future<void> Start(const Meta_info& meta, const std::uint8_t& control) override;
};

}  // namespace zet::services::diag::r_c00f
