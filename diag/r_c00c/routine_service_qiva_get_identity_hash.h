// Routine 0xC00C, identity hash: Start takes a one-byte control array and a 16-byte challenge;
// the result carries the 16-byte identity hash.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "diag/common/routine_skeleton.h"
#include "diag/common/uds_service_failed.h"

namespace zet::services::diag::r_c00c {

struct RoutineService_QivaGetIdentityHash {
    static constexpr const char* service_id =
        "zet::services::diag::r_c00c::RoutineService_QivaGetIdentityHash";
    static constexpr const char* short_name = "RoutineService_QivaGetIdentityHash";
    static constexpr std::uint32_t port_description = routine_port_description;
    using Method_id = Routine_method_id;

    using UDSServiceFailed = Uds_service_failed<RoutineService_QivaGetIdentityHash>;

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

// Start(meta, control[1], challenge[16]).
class RoutineService_QivaGetIdentityHashSkeleton
    : public Routine_skeleton<RoutineService_QivaGetIdentityHash, std::array<std::uint8_t, 1>,
                              std::array<std::uint8_t, 16>> {
protected:
    using Routine_skeleton::Routine_skeleton;
};

}  // namespace skeleton
}  // namespace zet::services::diag::r_c00c
