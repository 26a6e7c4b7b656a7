/*
 * Checks tag-length-value decoding and encoding of structures whose optional members each carry a
 * two-byte tag holding a wire type and a data id. Helpers build payloads by hand: u32_member,
 * u8_member and vin_member write single tagged members, and element prefixes members with a
 * four-byte structure length. field wraps elements in the array length field, which decode_field
 * reads before decoding a std::vector of the structure. Tests cover missing trailing members,
 * unknown ids skipped with their value, surplus bytes, round trips through encode, rejected
 * samples and the trace JSON.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binding/immobilizer_datatypes.h"
#include "binding/serialization_errors.h"
#include "binding/trace_incident.h"
#include "tests/binding/expect_failure.h"
#include "tests/support/case_name.h"

namespace {

using ac::com::cpp_binding::default_settings;
using ac::com::cpp_binding::Payload;
using ac::com::cpp_binding::Payload_reader;
using qiva::test::Failure_case;
using qiva::test::Failure_kind;
using zet::services::immobilizer::datatypes::DT_info_struct;
using zet::services::immobilizer::datatypes::DT_notifications_struct;
namespace errors = ac::com::cpp_binding::errors;
namespace tlv = ac::com::cpp_binding::tlv;

const std::string vin = "WVWZZZ1JZXW000001";

Payload cat(std::initializer_list<Payload> parts) {
    Payload out;
    for (const Payload& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Tag 0x2000 (wire type 2, data id 0), then a big-endian uint32 whose low byte is value, with no
// length field.
Payload u32_member(std::uint8_t value) {
    return {0x20, 0x00, 0, 0, 0, value};
}
// Tag 0x0000, wire type 0, followed by a single byte.
Payload u8_member(std::uint8_t value) {
    return {0x00, 0x00, value};
}
Payload vin_member(std::uint8_t tag_high = 0x70) {
    // Wire type 7 has a four-byte length field, wire type 5 a one-byte one.
    const Payload length = tag_high == 0x70 ? Payload{0, 0, 0, 17} : Payload{17};
    // Tag, length 17, then the string's bytes without a terminator.
    return cat({Payload{tag_high, 0x00}, length, Payload(vin.begin(), vin.end())});
}
// An element: structure length field, then the members.
Payload element(const Payload& members, std::uint32_t extra_length = 0) {
    // extra_length lets a test claim more bytes than follow, pushing the element's end past the
    // data.
    const auto length = static_cast<std::uint32_t>(members.size()) + extra_length;
    Payload out{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    out.insert(out.end(), members.begin(), members.end());
    return out;
}
// A field value: array length field, then the elements.
Payload field(const Payload& elements) {
    // The array length field has the same four-byte big-endian form and counts the bytes of all
    // elements.
    return element(elements);
}

// Six members in the order of DT_info_struct, all with data id 0.
Payload all_members() {
    return cat(
        {u32_member(1), u32_member(2), u32_member(3), u8_member(4), u32_member(5), vin_member()});
}

template <typename T>
std::vector<T> decode_field(const Payload& bytes) {
    std::vector<T> value;
    Payload_reader reader(bytes);
    ac::com::cpp_binding::decode(reader, value, default_settings);
    return value;
}

TEST(ImmobilizerInfo, FullElementsDecodeInOrder) {
    // Two identical elements in one field; the second must start right where the first one's
    // length says.
    const auto info =
        decode_field<DT_info_struct>(field(cat({element(all_members()), element(all_members())})));
    ASSERT_EQ(info.size(), 2U);
    EXPECT_EQ(info[0].value_1, 1U);
    EXPECT_EQ(info[0].value_3, 3U);
    EXPECT_EQ(info[0].value_4, 4U);
    EXPECT_EQ(info[0].value_5, 5U);
    EXPECT_EQ(info[1].vin, vin);
}

struct Tolerance_case {
    std::string name;
    Payload bytes;
    DT_info_struct expected;
};

class Info_tolerance : public testing::TestWithParam<Tolerance_case> {};

TEST_P(Info_tolerance, DecodesTheMembersThatAreThere) {
    const auto info = decode_field<DT_info_struct>(GetParam().bytes);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.front(), GetParam().expected);
}

// Every member present; the expected value for samples that carry all six members.
const DT_info_struct full{1U, 2U, 3U, std::uint8_t{4}, 5U, vin};

// With data ids all zero, a member with id 5 is not one of the structure's, and it is skipped
// together with its four-byte value. The string is accepted under wire type 5 with a one-byte
// length as well as under wire type 7. Members missing at the end stay nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, Info_tolerance,
    testing::Values(
        Tolerance_case{
            "TrailingMembersOmitted", field(element(cat({u32_member(1), u32_member(2)}))),
            DT_info_struct{1U, 2U, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        Tolerance_case{"UnknownDataIdSkippedWithItsValue",
                       field(element(cat({u32_member(1),
                                          u32_member(2),
                                          u32_member(3),
                                          u8_member(4),
                                          {0x20, 0x05, 9, 9, 9, 9},
                                          u32_member(5),
                                          vin_member()}))),
                       full},
        Tolerance_case{"StringWithOneByteLengthField",
                       field(element(cat({u32_member(1), u32_member(2), u32_member(3), u8_member(4),
                                          u32_member(5), vin_member(0x50)}))),
                       full}),
    qiva::testing::Case_name());

TEST(ImmobilizerInfo, SurplusDoesNotDisturbTheNextElement) {
    // The first element has two surplus bytes after its members, and decoding must jump to that
    // element's end so the second one starts at its own length field.
    const auto info = decode_field<DT_info_struct>(
        field(cat({element(cat({all_members(), {0xAB, 0xCD}})), element(u32_member(7))})));
    ASSERT_EQ(info.size(), 2U);
    EXPECT_EQ(info[1].value_1, 7U);
    EXPECT_FALSE(info[1].vin.has_value());
}

// A structure with distinct data ids and a length-field member, to reach the paths the
// immobilizer's all-zero ids cannot.
struct Mixed_struct {
    std::optional<std::uint32_t> counter;  // wire type 5, data id 1
    std::optional<std::uint8_t> flag;      // wire type 0, data id 2
    static const tlv::Tag_table& tlv_tags() {
        // The tag of each member in tlv_members order; the tests below rely on it to recognise
        // 0x0002 as flag's tag while counter is the member expected.
        static const tlv::Tag_table tags{0x5001, 0x0002};
        return tags;
    }
    static constexpr auto tlv_members() {
        return std::make_tuple(&Mixed_struct::counter, &Mixed_struct::flag);
    }
};

TEST(TlvMember, AnotherKnownMemberMakesTheExpectedOneAbsent) {
    // The first tag is flag's, so counter is left empty instead of the flag being skipped as
    // unknown.
    const auto value = decode_field<Mixed_struct>(field(element({0x00, 0x02, 0x77})));
    ASSERT_EQ(value.size(), 1U);
    EXPECT_FALSE(value[0].counter.has_value());
    EXPECT_EQ(value[0].flag, 0x77);
}

TEST(TlvMember, LongerMemberLengthIsSkipped) {
    const auto value = decode_field<Mixed_struct>(
        field(element({0x50, 0x01, 6, 0, 0, 0, 9, 0xEE, 0xEE, 0x00, 0x02, 0x01})));
    ASSERT_EQ(value.size(), 1U);
    EXPECT_EQ(value[0].counter, 9U);
    EXPECT_EQ(value[0].flag, 1);
}

TEST(TlvMember, EncodedValuesDecodeToTheSame) {
    // A value with only value_1 set checks that absent members come back absent.
    const std::vector<DT_info_struct> info{full, DT_info_struct{7U, {}, {}, {}, {}, {}}};
    Payload bytes;
    ac::com::cpp_binding::encode(info, bytes, default_settings);
    EXPECT_EQ(decode_field<DT_info_struct>(bytes), info);
    const std::vector<DT_notifications_struct> notifications{{1U, 2U}};
    bytes.clear();
    ac::com::cpp_binding::encode(notifications, bytes, default_settings);
    // Notifications encode exactly like the hand-built layout: uint32 members under tag 0x2000
    // with no member length field.
    EXPECT_EQ(bytes, field(element(cat({u32_member(1), u32_member(2)}))));
}

template <typename T>
std::function<void()> decoding(Payload bytes) {
    // Copies bytes into the lambda; only whether decoding throws matters.
    return [bytes] { decode_field<T>(bytes); };
}

class Tlv_failure : public testing::TestWithParam<Failure_case> {};

TEST_P(Tlv_failure, RejectsTheSample) {
    qiva::test::expect_failure(GetParam());
}

// With data id 0 everywhere, the first member expected is value_1, a uint32, so a tag with wire
// type 7 or 3 is rejected rather than skipped. A one-byte length of 2 cannot hold counter's four
// bytes. An element length raised by 50 ends past the data, and an element holding one tag byte
// stops inside the tag.
INSTANTIATE_TEST_SUITE_P(
    Checks, Tlv_failure,
    testing::Values(
        Failure_case{"OnlyTheStringMember", decoding<DT_info_struct>(field(element(vin_member()))),
                     Failure_kind::runtime_error, errors::invalid_wire_type},
        Failure_case{"Uint32WithWireType3",
                     decoding<DT_info_struct>(field(element({0x30, 0x00, 0, 0, 0, 0, 0, 0, 0, 1}))),
                     Failure_kind::runtime_error, errors::invalid_wire_type},
        Failure_case{"MemberValueLongerThanItsLength",
                     decoding<Mixed_struct>(field(element({0x50, 0x01, 2, 0, 0, 0, 9}))),
                     Failure_kind::out_of_range, errors::record_length_too_small},
        Failure_case{"ElementEndBeyondData",
                     decoding<DT_info_struct>(field(element(u32_member(1), 50))),
                     Failure_kind::out_of_range, errors::invalid_end_position},
        Failure_case{"TagCutShort", decoding<DT_info_struct>(field(element({0x20}))),
                     Failure_kind::out_of_range, errors::read_beyond_end},
        Failure_case{"UnknownIdWithoutTagTable",
                     [] {
                         const Payload bytes{0x20, 0x05, 0, 0, 0, 1};
                         Payload_reader reader(bytes);
                         std::size_t length = 0;
                         // Tag 0x2005 is not the expected 0x2000, and with an empty tag table
                         // find_tag reports no_tag_list; the payload size is the end position and
                         // length receives the member length.
                         tlv::find_tag(reader, 0x2000, tlv::Tag_table{}, default_settings,
                                       bytes.size(), length);
                     },
                     Failure_kind::runtime_error, errors::no_tag_list}),
    qiva::testing::Case_name());

TEST(TlvTrace, MembersShowWireTypeDataIdAndValue) {
    // Each member shows up as three keys prefixed with its position: wire type, data id and value,
    // the last null when the member is absent, while the absent second member still lists wire
    // type 2 and data id 0.
    DT_notifications_struct value{5U, std::nullopt};
    EXPECT_EQ(
        ac::com::cpp_binding::trace::to_trace_json(value).dump(),
        R"({"1_1WireType":2,"1_2DataID":0,"1_3optional":5,"2_1WireType":2,"2_2DataID":0,"2_3optional":null})");
}

}  // namespace
