/*
 * Supplies the tag tables of the two immobilizer structures, each built once on first call, with
 * one entry per member in the order tlv_members lists them.
 */
#include "binding/immobilizer_datatypes.h"

namespace zet::services::immobilizer::datatypes {

const ac::com::cpp_binding::tlv::Tag_table& DT_info_struct::tlv_tags() {
    static const ac::com::cpp_binding::tlv::Tag_table tags{0x2000, 0x2000, 0x2000,
                                                           0x0000, 0x2000, 0x7000};
    return tags;
}

const ac::com::cpp_binding::tlv::Tag_table& DT_notifications_struct::tlv_tags() {
    static const ac::com::cpp_binding::tlv::Tag_table tags{0x2000, 0x2000};
    return tags;
}

}  // namespace zet::services::immobilizer::datatypes
