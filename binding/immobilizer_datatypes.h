// The immobilizer service's structures: all members optional, sent in tag-length-value form.
// All data ids are 0, so members are told apart by position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "binding/tlv.h"

namespace zet::services::immobilizer::datatypes {

// Element of the `info` field's vector; the sixth member carries the VIN.
struct DT_info_struct {
    std::optional<std::uint32_t> value_1;
    std::optional<std::uint32_t> value_2;
    std::optional<std::uint32_t> value_3;
    std::optional<std::uint8_t> value_4;
    std::optional<std::uint32_t> value_5;
    std::optional<std::string> vin;

    static const ac::com::cpp_binding::tlv::Tag_table& tlv_tags();
    static constexpr auto tlv_members() {
        return std::make_tuple(&DT_info_struct::value_1, &DT_info_struct::value_2,
                               &DT_info_struct::value_3, &DT_info_struct::value_4,
                               &DT_info_struct::value_5, &DT_info_struct::vin);
    }
    bool operator==(const DT_info_struct& other) const {
        return value_1 == other.value_1 && value_2 == other.value_2 && value_3 == other.value_3 &&
               value_4 == other.value_4 && value_5 == other.value_5 && vin == other.vin;
    }
};

// Element of the `notifications` field's vector.
struct DT_notifications_struct {
    std::optional<std::uint32_t> value_1;
    std::optional<std::uint32_t> value_2;

    static const ac::com::cpp_binding::tlv::Tag_table& tlv_tags();
    static constexpr auto tlv_members() {
        return std::make_tuple(&DT_notifications_struct::value_1,
                               &DT_notifications_struct::value_2);
    }
    bool operator==(const DT_notifications_struct& other) const {
        return value_1 == other.value_1 && value_2 == other.value_2;
    }
};

}  // namespace zet::services::immobilizer::datatypes
