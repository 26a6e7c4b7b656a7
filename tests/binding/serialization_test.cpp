/*
 * Pins down the binding codec's wire format. It compares encoded bytes with hand-written
 * expectations and decodes hand-built payloads. Small helpers wrap the codec: encoded runs encode
 * into a fresh Payload, decoded runs decode_arguments over a Payload_reader into a tuple, and
 * concat and filler assemble inputs. Test records list their members through members(), and the
 * expected bytes show that this order is the wire order. Failure checks are lambdas bundled into
 * Failure_case values, each naming the exception kind and error text that expect_failure must see;
 * encoding and decoding failures are instantiated as separate suites.
 */
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binding/application_error_exception.h"
#include "binding/codec.h"
#include "binding/length_field.h"
#include "binding/serialization_errors.h"
#include "tests/binding/expect_failure.h"
#include "tests/support/case_name.h"

namespace {

using ac::com::cpp_binding::decode_arguments;
using ac::com::cpp_binding::default_settings;
using ac::com::cpp_binding::encode;
using ac::com::cpp_binding::Payload;
using ac::com::cpp_binding::Payload_reader;
using ac::com::cpp_binding::Serialization_settings;
using qiva::test::Failure_case;
using qiva::test::Failure_kind;
namespace errors = ac::com::cpp_binding::errors;

using Meta_info = std::map<std::string, std::string>;
using Bytes17 = std::array<std::uint8_t, 17>;

// Two big-endian uint16 members. As an element of a vector each entry gets its own four-byte
// length field, so one entry takes eight bytes on the wire.
struct Key_list_entry {
    std::uint16_t type_id;
    std::uint16_t version;
    static constexpr auto members() {
        return std::make_tuple(&Key_list_entry::type_id, &Key_list_entry::version);
    }
};

// A result record with a single vector member; it shows that encode_result writes no outer length
// field, while the vector inside keeps its own.
struct Key_list_output {
    std::vector<Key_list_entry> key_list;
    static constexpr auto members() { return std::make_tuple(&Key_list_output::key_list); }
};

struct Flags {
    std::uint8_t a;
    std::uint8_t b;
    static constexpr auto members() { return std::make_tuple(&Flags::a, &Flags::b); }
};

struct Status {
    std::uint16_t counter;
    Flags flags;
    static constexpr auto members() { return std::make_tuple(&Status::counter, &Status::flags); }
};

// Three levels deep: result stays flat at the top, while status and the flags inside it each carry
// a length field when encoded.
struct Status_output {
    std::uint8_t result;
    Status status;
    static constexpr auto members() {
        return std::make_tuple(&Status_output::result, &Status_output::status);
    }
};

// Settings default to default_settings, which the expectations below show to be big-endian with
// four-byte length fields; pass other settings to test byte order or field sizes.
template <typename T>
Payload encoded(const T& value, const Serialization_settings& settings = default_settings) {
    Payload out;
    encode(value, out, settings);
    return out;
}

// Decodes Args in order from the start of bytes, the way a method's request is read; bytes left
// after the last argument are not checked.
template <typename... Args>
std::tuple<Args...> decoded(const Payload& bytes) {
    std::tuple<Args...> arguments;
    Payload_reader reader(bytes);
    decode_arguments(reader, arguments, default_settings);
    return arguments;
}

Payload concat(std::initializer_list<Payload> parts) {
    Payload out;
    for (const Payload& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Returns count bytes counting up from first, e.g. filler(3) is 1, 2, 3; values past 255 wrap
// because of the cast to uint8_t.
Payload filler(std::size_t count, std::uint8_t first = 1) {
    Payload out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

TEST(Encoding, ValuesHaveTheirWireBytes) {
    // A copy of the defaults with only the byte order flipped, so the same uint16 comes out
    // reversed.
    Serialization_settings host_order = default_settings;
    host_order.byte_order = Serialization_settings::little_endian;
    Payload length_field;
    // Writes 17 into a four-byte field, most significant byte first.
    ac::com::cpp_binding::write_length_field(4, 17, length_field, default_settings);

    EXPECT_EQ(encoded<std::uint16_t>(0x1234), (Payload{0x12, 0x34}));
    EXPECT_EQ(encoded<std::uint16_t>(0x1234, host_order), (Payload{0x34, 0x12}));
    EXPECT_EQ(encoded<std::uint32_t>(0x01020304), (Payload{1, 2, 3, 4}));
    EXPECT_EQ(length_field, (Payload{0x00, 0x00, 0x00, 0x11}));
    // A string is a length field counting its bytes, with no terminator after them.
    EXPECT_EQ(encoded(std::string("ab")), (Payload{0, 0, 0, 2, 'a', 'b'}));
    EXPECT_EQ(encoded(std::vector<std::uint8_t>{}), (Payload{0, 0, 0, 0}));
    // The length field counts bytes, not elements: two uint16 values give 4.
    EXPECT_EQ(encoded(std::vector<std::uint16_t>{0x0102, 0x0304}),
              (Payload{0, 0, 0, 4, 1, 2, 3, 4}));
    // A map's length covers all its entries with no entry count: key and value are each a string
    // of 4 + 1 bytes, 10 in total.
    EXPECT_EQ(encoded(Meta_info{{"k", "v"}}),
              (Payload{0, 0, 0, 10, 0, 0, 0, 1, 'k', 0, 0, 0, 1, 'v'}));

    Bytes17 array{};
    array[0] = 0xAA;
    // A fixed-size array still gets a length field under these settings, here 17, followed by all
    // 17 elements including the zeros.
    EXPECT_EQ(encoded(array), concat({{0, 0, 0, 17, 0xAA}, Payload(16, 0)}));
}

TEST(Encoding, ResultRecordsAreFlatAndNestedRecordsCarryALengthField) {
    const Status_output status{7, {0x0102, {3, 4}}};
    // Expected bytes: 7 for result, then status with length 8 = counter (2 bytes) + flags' length
    // field (4) + flags (2), and flags' own length is 2.
    EXPECT_EQ(ac::com::cpp_binding::encode_result(status),
              (Payload{7, 0, 0, 0, 8, 1, 2, 0, 0, 0, 2, 3, 4}));

    const Key_list_output list{{{1, 2}, {0x1234, 0x0005}}};
    const Payload bytes = ac::com::cpp_binding::encode_result(list);
    // The vector's 16 bytes are two elements of 4 + 4 bytes each, since every Key_list_entry gets
    // its own length field of 4.
    EXPECT_EQ(bytes, (Payload{0, 0, 0, 16, 0, 0, 0, 4, 0, 1, 0, 2, 0, 0, 0, 4, 0x12, 0x34, 0, 5}));
    const auto back = ac::com::cpp_binding::decode_result<Key_list_output>(bytes);
    ASSERT_EQ(back.key_list.size(), 2U);
    EXPECT_EQ(back.key_list[1].type_id, 0x1234);
    EXPECT_EQ(back.key_list[1].version, 5);
}

TEST(Decoding, ArgumentListOfARoutineStart) {
    // Arguments lie back to back without an outer length: the 14-byte map, the control byte and a
    // vector of three bytes.
    const Payload request = concat({{0, 0, 0, 10, 0, 0, 0, 1, 'k', 0, 0, 0, 1, 'v'},
                                    {0x00},
                                    {0, 0, 0, 3, 9, 8, 7},
                                    {0xEE}});  // trailing bytes are ignored
    const auto [meta, control, container] =
        decoded<Meta_info, std::uint8_t, std::vector<std::uint8_t>>(request);
    EXPECT_EQ(meta, (Meta_info{{"k", "v"}}));
    EXPECT_EQ(control, 0);
    EXPECT_EQ(container, (std::vector<std::uint8_t>{9, 8, 7}));
}

TEST(Decoding, FixedArrayWithLongerLengthFieldSkipsTheSurplus) {
    // Length 20 with 17 elements leaves 3 surplus bytes; the decoder has to jump to offset 4 + 20
    // = 24, so the next argument reads 0x42 rather than 0xE1.
    const Payload bytes = concat({{0, 0, 0, 20}, filler(17), {0xE1, 0xE2, 0xE3}, {0x42}});
    const auto [array, next] = decoded<Bytes17, std::uint8_t>(bytes);
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[16], 17);
    EXPECT_EQ(next, 0x42);

    const auto [exact, after] =
        decoded<Bytes17, std::uint8_t>(concat({{0, 0, 0, 17}, filler(17), {0x43}}));
    EXPECT_EQ(exact[16], 17);
    EXPECT_EQ(after, 0x43);
}

TEST(Decoding, EmptyContainersLetTheNextElementFollow) {
    // Two zero length fields take four bytes each, so the uint8 comes from offset 8.
    const auto [vector, map, next] = decoded<std::vector<std::uint8_t>, Meta_info, std::uint8_t>(
        Payload{0, 0, 0, 0, 0, 0, 0, 0, 0x42});
    EXPECT_TRUE(vector.empty());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(next, 0x42);
}

template <typename... Args>
std::function<void()> decoding(Payload bytes) {
    return [bytes] { decoded<Args...>(bytes); };
}

// Wraps write_length_field so that an encoding case is just a field size and a value.
std::function<void()> writing(std::uint64_t size, std::uint64_t value) {
    return [size, value] {
        Payload out;
        ac::com::cpp_binding::write_length_field(size, value, out, default_settings);
    };
}

// Sets all three length field sizes, which wire type 4 looks at together; the cases below fail
// when they differ or are zero.
std::function<void()> wire_type_4(std::uint64_t array, std::uint64_t text, std::uint64_t record) {
    return [=] {
        Serialization_settings settings = default_settings;
        settings.array_length_field_size = array;
        settings.string_length_field_size = text;
        settings.struct_length_field_size = record;
        ac::com::cpp_binding::length_field_size_for_wire_type(4, settings);
    };
}

// Builds the expected message: the library prefix followed by the sizes exactly as the case passes
// them, closing parenthesis included.
const std::string wire_type_4_message(const char* sizes) {
    return std::string(errors::wire_type_4_sizes_prefix) + sizes;
}

class Decoding_failure : public testing::TestWithParam<Failure_case> {};

TEST_P(Decoding_failure, RaisesTheExactError) {
    qiva::test::expect_failure(GetParam());
}

// Length 16 is checked against the 17 bytes a Bytes17 needs, while a length of 20 with only 18
// bytes left fails on reading. An element or entry that would cross its container's end fails with
// record_length_too_small even when the buffer holds the bytes. Examples are the second uint16 of
// a 3-byte vector, and a 6-byte value string after a 5-byte key in an 8-byte map. A vector length
// far beyond the buffer gives invalid_end_position instead.
INSTANTIATE_TEST_SUITE_P(
    Checks, Decoding_failure,
    testing::Values(
        Failure_case{"ArrayLengthFieldShorterThanArray",
                     decoding<Bytes17>(concat({{0, 0, 0, 16}, filler(17)})),
                     Failure_kind::out_of_range, errors::record_smaller_than_expected},
        Failure_case{"ArraySurplusPastTheEnd", decoding<Bytes17>(concat({{0, 0, 0, 20}, filler(18)})),
                     Failure_kind::out_of_range, errors::read_beyond_end},
        Failure_case{"ArrayBytesMissing", decoding<Bytes17>(concat({{0, 0, 0, 17}, filler(16)})),
                     Failure_kind::out_of_range, errors::read_beyond_end},
        Failure_case{"PayloadEndsInsideLengthField",
                     decoding<std::vector<std::uint8_t>>(Payload{0, 0, 0}),
                     Failure_kind::out_of_range, errors::read_beyond_end},
        Failure_case{"VectorEndBeyondBuffer",
                     decoding<std::vector<std::uint8_t>>(Payload{0xFF, 0xFF, 0xFF, 0xF0, 1, 2}),
                     Failure_kind::out_of_range, errors::invalid_end_position},
        Failure_case{"VectorElementCrossesItsLength",
                     decoding<std::vector<std::uint16_t>>(Payload{0, 0, 0, 3, 1, 2, 3, 4}),
                     Failure_kind::out_of_range, errors::record_length_too_small},
        Failure_case{"MapValueRunsPastTheMap",
                     decoding<Meta_info>(Payload{0, 0, 0, 8, 0, 0, 0, 1, 'k', 0, 0, 0, 2, 'v', 'w'}),
                     Failure_kind::out_of_range, errors::record_length_too_small},
        Failure_case{"StringLongerThanPayload",
                     decoding<std::string>(Payload{0xFF, 0xFF, 0xFF, 0xFF, 'a'}),
                     Failure_kind::out_of_range, errors::read_beyond_end},
        Failure_case{"RequestOneByteShort",
                     decoding<std::uint8_t, std::uint16_t>(Payload{1, 2}),
                     Failure_kind::out_of_range, errors::read_beyond_end},
        Failure_case{"StringLengthFieldSize3",
                     [] {
                         Serialization_settings settings = default_settings;
                         // Only the string size is changed, to 3, which yields invalid_argument
                         // rather than an out-of-range read.
                         settings.string_length_field_size = 3;
                         const Payload bytes{0, 0, 1, 'a'};
                         Payload_reader reader(bytes);
                         std::string text;
                         ac::com::cpp_binding::decode(reader, text, settings);
                     },
                     Failure_kind::invalid_argument, errors::invalid_length_field_size},
        Failure_case{"StartPlusLengthOverflowsSizeT",
                     [] {
                         static const std::uint8_t byte = 0;
                         // The reader is given the largest size_t as its size, so skip can place
                         // the position at max - 2; element_end then adds 16 to that position,
                         // which exceeds size_t and has to come back as size_overflow instead of
                         // wrapping.
                         Payload_reader reader(&byte, std::numeric_limits<std::size_t>::max());
                         reader.skip(std::numeric_limits<std::size_t>::max() - 2);
                         ac::com::cpp_binding::detail::element_end(reader, 16);
                     },
                     Failure_kind::overflow_error, errors::size_overflow},
        Failure_case{"SeekPastTheEnd",
                     [] {
                         const Payload bytes{1};
                         Payload_reader reader(bytes);
                         // Seeking to 2 in a one-byte buffer lies past its end.
                         reader.seek(2);
                     },
                     Failure_kind::out_of_range, errors::seek_beyond_end},
        Failure_case{"ErrorDataEndsEarly",
                     [] {
                         // The constructor decodes the data payload into Flags, which needs two
                         // bytes, so a single byte makes it fail.
                         ac::com::cpp_binding::Basic_application_error<Flags> error(2, "failed",
                                                                                    Payload{0});
                     },
                     Failure_kind::out_of_range, errors::read_beyond_end}),
    qiva::testing::Case_name());

class Encoding_failure : public testing::TestWithParam<Failure_case> {};

TEST_P(Encoding_failure, RaisesTheExactError) {
    qiva::test::expect_failure(GetParam());
}

// Each field size has its own ceiling: 256 needs more than one byte, 65536 more than two and 2^32
// more than four. Size 3 is refused for writing and reading alike.
INSTANTIATE_TEST_SUITE_P(
    Checks, Encoding_failure,
    testing::Values(Failure_case{"Size1Value256", writing(1, 256), Failure_kind::overflow_error,
                                 errors::length_does_not_fit},
                    Failure_case{"Size2Value65536", writing(2, 65536), Failure_kind::overflow_error,
                                 errors::length_does_not_fit},
                    Failure_case{"Size4ValueAbove32Bits", writing(4, 0x100000000ULL),
                                 Failure_kind::overflow_error, errors::length_does_not_fit},
                    Failure_case{"Size3", writing(3, 1), Failure_kind::invalid_argument,
                                 errors::invalid_length_field_size},
                    Failure_case{"ReadSize3",
                                 [] {
                                     const Payload bytes{0, 0, 0, 0};
                                     Payload_reader reader(bytes);
                                     ac::com::cpp_binding::read_length_field(3, reader,
                                                                             default_settings);
                                 },
                                 Failure_kind::invalid_argument, errors::invalid_length_field_size},
                    Failure_case{"VectorWithoutLengthField",
                                 [] {
                                     Serialization_settings settings = default_settings;
                                     // A zero array length field size leaves no place for the
                                     // vector's length, so encoding refuses.
                                     settings.array_length_field_size = 0;
                                     encoded(std::vector<std::uint8_t>{1}, settings);
                                 },
                                 Failure_kind::invalid_argument,
                                 errors::vector_without_length_field},
                    Failure_case{"WireType4UnequalSizes", wire_type_4(4, 2, 4),
                                 Failure_kind::runtime_error, wire_type_4_message("4,2,4)")},
                    Failure_case{"WireType4ZeroSizes", wire_type_4(0, 0, 0),
                                 Failure_kind::runtime_error, wire_type_4_message("0,0,0)")}),
    qiva::testing::Case_name());

TEST(LengthField, LimitsAndSizeZero) {
    Payload out;
    // Each value is the largest its field size holds, and size 0 writes nothing even for a value
    // above 65535, so out ends with just three 0xFF bytes.
    ac::com::cpp_binding::write_length_field(1, 255, out, default_settings);
    ac::com::cpp_binding::write_length_field(2, 65535, out, default_settings);
    ac::com::cpp_binding::write_length_field(0, 1U << 20, out, default_settings);
    EXPECT_EQ(out, (Payload{0xFF, 0xFF, 0xFF}));
}

TEST(LengthField, WireTypesSelectTheFieldSize) {
    Serialization_settings odd = default_settings;
    // Only the string size differs from the defaults; the rows show that wire types 0, 3, 5, 6 and
    // 7 give fixed sizes (0, 0, 1, 2, 4) regardless of it.
    odd.string_length_field_size = 2;
    struct Row {
        std::uint8_t wire_type;
        std::uint64_t size;
    };
    for (const Row row : {Row{0, 0}, Row{3, 0}, Row{5, 1}, Row{6, 2}, Row{7, 4}}) {
        // The streamed int{...} prints a failing wire type as a number, since a uint8_t would
        // print as a character.
        EXPECT_EQ(ac::com::cpp_binding::length_field_size_for_wire_type(row.wire_type, odd),
                  row.size)
            << int{row.wire_type};
    }
    // Wire type 4 takes its size from the settings, and with the equal defaults that is 4.
    EXPECT_EQ(ac::com::cpp_binding::length_field_size_for_wire_type(4, default_settings), 4U);
}

// Two one-byte members, so the serialized error data is exactly two bytes.
struct Uds_service_failed_data {
    std::uint8_t first;
    std::uint8_t second;
    static constexpr auto members() {
        return std::make_tuple(&Uds_service_failed_data::first, &Uds_service_failed_data::second);
    }
};

TEST(ApplicationError, DataTravelsAsItsMembersAndComesBack) {
    using Error = ac::com::cpp_binding::Basic_application_error<Uds_service_failed_data>;
    const Error error(2, "UDSServiceFailed", Uds_service_failed_data{0x00, 0x13});
    Payload data;
    // The data is written as its members alone, with no length field in front.
    error.serialize_data(data);
    EXPECT_EQ(data, (Payload{0x00, 0x13}));
    // Building from the payload decodes it back into the members; code and name are passed again,
    // not read from the data.
    const Error back(2, "UDSServiceFailed", data);
    EXPECT_EQ(back.data().second, 0x13);
    EXPECT_EQ(back.error_code(), 2);
}

}  // namespace
