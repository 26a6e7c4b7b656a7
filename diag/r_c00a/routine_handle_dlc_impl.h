// Routine 0xC00A: applies a download container through the core and keeps the outcome for
// RequestResults.
#pragma once

#include <cstdint>
#include <vector>

#include "core/lib_qiva.h"
#include "diag/common/routine_adapter.h"
#include "diag/r_c00a/routine_service_qiva_handle_downloadcontainer.h"

namespace zet::services::diag::r_c00a {

class Routine_handle_dlc_impl final
    : public Routine_adapter<skeleton::RoutineService_QivaHandleDownloadcontainerSkeleton> {
public:
    // Container lengths the routine hands to the core.
    static constexpr std::size_t min_container_length = 70;
    static constexpr std::size_t max_container_length = 4090;

    Routine_handle_dlc_impl(const eb::com::runtime::Instance_id& instance,
                            Lib_qiva_interface& core);
    ~Routine_handle_dlc_impl() override;

    eb::com::Future<void> Start(const Meta_info& meta, const std::uint8_t& control,
                                const std::vector<std::uint8_t>& container) override;
};

}  // namespace zet::services::diag::r_c00a
