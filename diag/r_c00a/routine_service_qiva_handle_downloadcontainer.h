// Routine 0xC00A, handle download container: Start takes a control byte and the container.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "diag/common/routine_skeleton.h"
#include "diag/common/uds_service_failed.h"

namespace zet::services::diag::r_c00a {

// Describes routine 0xC00A: its service id, the short name from which the UDSServiceFailed text is
// built, and the port description and method ids shared by the routines.
struct RoutineService_QivaHandleDownloadcontainer {
    static constexpr const char* service_id =
        "zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer";
    // Gives the error text RoutineService_QivaHandleDownloadcontainer::UDSServiceFailed::2.
    static constexpr const char* short_name = "RoutineService_QivaHandleDownloadcontainer";
    static constexpr std::uint32_t port_description = routine_port_description;
    using Method_id = Routine_method_id;

    using UDSServiceFailed = Uds_service_failed<RoutineService_QivaHandleDownloadcontainer>;

    struct RequestResults {
        // Two bytes, routine status then the core's result byte. Unlike the debug routine, no
        // payload follows them.
        struct Output {
            std::uint8_t status;
            std::uint8_t result;

            // Member pointers in the order status, then result.
            static constexpr auto members() {
                return std::make_tuple(&Output::status, &Output::result);
            }
        };
    };
};

namespace skeleton {

// Start(meta, control byte, container).
class RoutineService_QivaHandleDownloadcontainerSkeleton
    : public Routine_skeleton<RoutineService_QivaHandleDownloadcontainer, std::uint8_t,
                              std::vector<std::uint8_t>> {
protected:
    using Routine_skeleton::Routine_skeleton;
};

}  // namespace skeleton
}  // namespace zet::services::diag::r_c00a
