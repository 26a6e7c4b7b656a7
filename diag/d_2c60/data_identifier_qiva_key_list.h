// Data identifier 0x2C60: the stored items as (type id, version) pairs, four bytes each.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "diag/common/data_identifier_skeleton.h"

namespace zet::services::diag::d_2c60 {

struct DataIdentifier_QivaKeyList {
    static constexpr const char* service_id =
        "zet::services::diag::d_2c60::DataIdentifier_QivaKeyList";
    static constexpr std::uint32_t port_description = data_identifier_port_description;
    using Method_id = Data_identifier_method_id;

    struct Read {
        // 2 + 4 + n bytes on the wire.
        struct Output {
            std::uint8_t result;
            std::uint8_t entry_count;
            std::vector<std::uint8_t> key_list;

            static constexpr auto members() {
                return std::make_tuple(&Output::result, &Output::entry_count, &Output::key_list);
            }
        };
    };
};

namespace skeleton {

class DataIdentifier_QivaKeyListSkeleton
    : public Data_identifier_skeleton<DataIdentifier_QivaKeyList> {
protected:
    using Data_identifier_skeleton::Data_identifier_skeleton;
};

}  // namespace skeleton
}  // namespace zet::services::diag::d_2c60
