// Data identifier 0x2C55: the VIN stored with the accepted key set.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "diag/common/data_identifier_skeleton.h"

namespace zet::services::diag::d_2c55 {

// Describes data identifier 0x2C55 for the skeleton: its service id, plus the port description and
// method ids it shares with the other data identifiers. Read has only an output.
struct DataIdentifier_QivaQivavin {
    static constexpr const char* service_id =
        "zet::services::diag::d_2c55::DataIdentifier_QivaQivavin";
    static constexpr std::uint32_t port_description = data_identifier_port_description;
    using Method_id = Data_identifier_method_id;

    struct Read {
        // 4 + 1 + 4 + 17 = 26 bytes on the wire.
        struct Output {
            // The core's result byte, carried as a one-element array rather than a plain byte.
            std::array<std::uint8_t, 1> result;
            std::array<std::uint8_t, 17> vin;

            // Lists the member pointers in declaration order, result before vin.
            static constexpr auto members() {
                return std::make_tuple(&Output::result, &Output::vin);
            }
        };
    };
};

namespace skeleton {

class DataIdentifier_QivaQivavinSkeleton
    : public Data_identifier_skeleton<DataIdentifier_QivaQivavin> {
protected:
    using Data_identifier_skeleton::Data_identifier_skeleton;
};

}  // namespace skeleton
}  // namespace zet::services::diag::d_2c55
