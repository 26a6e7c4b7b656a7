// Routine 0xC00F, core state: Start takes a control byte; the result carries the core's status
// record with the flags and reserved bytes moved behind the attribute word.
#pragma once

#include <cstdint>
#include <tuple>

#include "diag/common/routine_skeleton.h"
#include "diag/common/uds_service_failed.h"

namespace zet::services::diag::r_c00f {

struct RoutineService_QivaGetState {
    static constexpr const char* service_id =
        "zet::services::diag::r_c00f::RoutineService_QivaGetState";
    static constexpr const char* short_name = "RoutineService_QivaGetState";
    static constexpr std::uint32_t port_description = routine_port_description;
    using Method_id = Routine_method_id;

    using UDSServiceFailed = Uds_service_failed<RoutineService_QivaGetState>;

    struct RequestResults {
        // 11 bytes on the wire.
        struct Output {
            std::uint8_t status;
            std::uint8_t result;
            std::uint8_t structure_version;
            std::uint8_t format;
            std::uint8_t container_attribute_1;
            std::uint8_t container_attribute_2;
            std::uint8_t container_attribute_3;
            std::uint16_t container_attribute_word;
            std::uint8_t flags;
            std::uint8_t reserved;

            static constexpr auto members() {
                return std::make_tuple(
                    &Output::status, &Output::result, &Output::structure_version, &Output::format,
                    &Output::container_attribute_1, &Output::container_attribute_2,
                    &Output::container_attribute_3, &Output::container_attribute_word,
                    &Output::flags, &Output::reserved);
            }
        };
    };
};

namespace skeleton {

// Start(meta, control byte).
class RoutineService_QivaGetStateSkeleton
    : public Routine_skeleton<RoutineService_QivaGetState, std::uint8_t> {
protected:
    using Routine_skeleton::Routine_skeleton;
};

}  // namespace skeleton
}  // namespace zet::services::diag::r_c00f
