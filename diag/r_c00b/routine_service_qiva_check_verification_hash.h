// Routine 0xC00B, check verification hash: Start takes a one-byte control array and the
// 16-byte hash to compare the key set with.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "diag/common/routine_skeleton.h"
#include "diag/common/uds_service_failed.h"

namespace zet::services::diag::r_c00b {

struct RoutineService_QivaCheckVerificationHash {
    static constexpr const char* service_id =
        "zet::services::diag::r_c00b::RoutineService_QivaCheckVerificationHash";
    static constexpr const char* short_name = "RoutineService_QivaCheckVerificationHash";
    static constexpr std::uint32_t port_description = routine_port_description;
    using Method_id = Routine_method_id;

    using UDSServiceFailed = Uds_service_failed<RoutineService_QivaCheckVerificationHash>;

    struct RequestResults {
        struct Output {
            std::uint8_t status;
            std::uint8_t result;

            static constexpr auto members() {
                return std::make_tuple(&Output::status, &Output::result);
            }
        };
    };
};

namespace skeleton {

// Start(meta, control[1], hash[16]).
class RoutineService_QivaCheckVerificationHashSkeleton
    : public Routine_skeleton<RoutineService_QivaCheckVerificationHash, std::array<std::uint8_t, 1>,
                              std::array<std::uint8_t, 16>> {
protected:
    using Routine_skeleton::Routine_skeleton;
};

}  // namespace skeleton
}  // namespace zet::services::diag::r_c00b
