// Routine 0x0648: runs a debug request in the core and keeps its response for RequestResults.
#pragma once

#include <cstdint>
#include <vector>

#include "core/lib_qiva.h"
#include "diag/common/routine_adapter.h"
#include "diag/r_0648/routine_service_qiva_debug.h"

namespace zet::services::diag::r_0648 {

class Routine_debug_impl final
    : public Routine_adapter<skeleton::RoutineService_QivaDebugSkeleton> {
public:
    // Request lengths the routine hands to the core.
    static constexpr std::size_t min_request_length = 1;
    static constexpr std::size_t max_request_length = 13;
    // Room the core needs for any debug response.
    static constexpr std::uint16_t response_capacity = 47;

    Routine_debug_impl(const eb::com::runtime::Instance_id& instance, Lib_qiva_interface& core);
    ~Routine_debug_impl() override;

    eb::com::Future<void> Start(const Meta_info& meta, const std::uint8_t& control,
                                const std::vector<std::uint8_t>& request) override;
};

}  // namespace zet::services::diag::r_0648
