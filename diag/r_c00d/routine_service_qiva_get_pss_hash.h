// Routine 0xC00D, PSS hash: Start takes a control byte; the result carries the 16-byte hash.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "diag/common/routine_skeleton.h"
#include "diag/common/uds_service_failed.h"

namespace zet::services::diag::r_c00d {

struct RoutineService_QivaGetPssHash {
    static constexpr const char* service_id =
        "zet::services::diag::r_c00d::RoutineService_QivaGetPssHash";
    static constexpr const char* short_name = "RoutineService_QivaGetPssHash";
    static constexpr std::uint32_t port_description = routine_port_description;
    using Method_id = Routine_method_id;

    using UDSServiceFailed = Uds_service_failed<RoutineService_QivaGetPssHash>;

    struct RequestResults {
        // Every member is a fixed array with its own length field: 30 bytes on the wire.
        struct Output {
            std::array<std::uint8_t, 1> status;
            std::array<std::uint8_t, 1> result;
            std::array<std::uint8_t, 16> hash;

            static constexpr auto members() {
                return std::make_tuple(&Output::status, &Output::result, &Output::hash);
            }
        };
    };
};

namespace skeleton {

// Start(meta, control byte).
class RoutineService_QivaGetPssHashSkeleton
    : public Routine_skeleton<RoutineService_QivaGetPssHash, std::uint8_t> {
protected:
    using Routine_skeleton::Routine_skeleton;
};

}  // namespace skeleton
}  // namespace zet::services::diag::r_c00d
