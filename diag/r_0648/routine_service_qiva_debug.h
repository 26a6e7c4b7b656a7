// Routine 0x0648, debug: Start takes a control byte and the debug request; the result carries
// the debug response.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "diag/common/routine_skeleton.h"
#include "diag/common/uds_service_failed.h"

namespace zet::services::diag::r_0648 {

struct RoutineService_QivaDebug {
    static constexpr const char* service_id =
        "zet::services::diag::r_0648::RoutineService_QivaDebug";
    static constexpr const char* short_name = "RoutineService_QivaDebug";
    static constexpr std::uint32_t port_description = routine_port_description;
    using Method_id = Routine_method_id;

    using UDSServiceFailed = Uds_service_failed<RoutineService_QivaDebug>;

    struct RequestResults {
        struct Output {
            std::uint8_t status;
            std::uint8_t result;
            std::vector<std::uint8_t> response;

            static constexpr auto members() {
                return std::make_tuple(&Output::status, &Output::result, &Output::response);
            }
        };
    };
};

namespace skeleton {

// Start(meta, control byte, request).
class RoutineService_QivaDebugSkeleton
    : public Routine_skeleton<RoutineService_QivaDebug, std::uint8_t, std::vector<std::uint8_t>> {
protected:
    using Routine_skeleton::Routine_skeleton;
};

}  // namespace skeleton
}  // namespace zet::services::diag::r_0648
