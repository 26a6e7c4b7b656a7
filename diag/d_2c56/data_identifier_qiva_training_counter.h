// Data identifier 0x2C56: the training counter of the accepted key set.
#pragma once

#include <cstdint>
#include <tuple>

#include "diag/common/data_identifier_skeleton.h"

namespace zet::services::diag::d_2c56 {

// Describes data identifier 0x2C56: its service id, plus the port description and method ids it
// shares with the other data identifiers. Read has only an output.
struct DataIdentifier_QivaTrainingCounter {
    static constexpr const char* service_id =
        "zet::services::diag::d_2c56::DataIdentifier_QivaTrainingCounter";
    static constexpr std::uint32_t port_description = data_identifier_port_description;
    using Method_id = Data_identifier_method_id;

    struct Read {
        // 3 bytes on the wire.
        struct Output {
            // A plain byte here, where 0x2C55 wraps its result byte in a one-element array.
            std::uint8_t result;
            std::uint16_t training_counter;

            // Member pointers in declaration order: result, then training_counter.
            static constexpr auto members() {
                return std::make_tuple(&Output::result, &Output::training_counter);
            }
        };
    };
};

namespace skeleton {

class DataIdentifier_QivaTrainingCounterSkeleton
    : public Data_identifier_skeleton<DataIdentifier_QivaTrainingCounter> {
protected:
    using Data_identifier_skeleton::Data_identifier_skeleton;
};

}  // namespace skeleton
}  // namespace zet::services::diag::d_2c56
