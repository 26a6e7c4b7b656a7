/*
 * Tests the SOME/IP service discovery message codec against one reference datagram written out
 * byte by byte. The first test encodes a hand-built message and compares it with those bytes, then
 * decodes the bytes back into the same message. The malformed-input cases each change the
 * reference bytes in one place and expect decode to stop with one specific error. The error
 * reached shows which check runs first. put32 and fix_length edit fields and keep the SOME/IP
 * length field in step with the size. Further tables check entry types and option runs with
 * check_entry, and endpoint option payloads with ipv4_endpoint.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/someip/sd/sd_message.h"
#include "tests/support/case_name.h"

namespace {

using qiva::someip::Endpoint;
using qiva::someip::Protocol;
using namespace qiva::someip::sd;
using Bytes = std::vector<std::uint8_t>;

// Both endpoint options carry this address, so it shows up as 7F 00 00 02 in the options array.
const auto host2 = asio::ip::make_address_v4("127.0.0.2");

// One offer with a TCP and a UDP endpoint option, and one subscription with counter 3,
// written out byte by byte.
const Bytes reference_bytes = {
    0xFF, 0xFF, 0x81, 0x00,  // service, method
    0x00, 0x00, 0x00, 0x4C,  // length: everything after this field
    0x00, 0x00, 0x00, 0x07,  // client 0, session 7
    0x01, 0x01, 0x02, 0x00,  // protocol and interface version, notification, E_OK
    0xC0, 0x00, 0x00, 0x00,  // reboot and unicast flags
    0x00, 0x00, 0x00, 0x20,  // entries array: two entries
    0x01, 0x00, 0x00, 0x20,  // offer; first run at 0 with 2 options
    0x43, 0x01, 0x00, 0x01,  // service 0x4301, instance 1
    0x01, 0x00, 0x00, 0x03,  // major 1, TTL 3
    0x00, 0x00, 0x00, 0x00,  // minor 0
    0x06, 0x01, 0x00, 0x10,  // subscribe; first run at 1 with 1 option
    0x43, 0x02, 0x00, 0x01,  // service 0x4302, instance 1
    0x01, 0xFF, 0xFF, 0xFF,  // major 1, TTL 0xFFFFFF
    0x00, 0x03, 0x00, 0x02,  // counter 3, eventgroup 2
    0x00, 0x00, 0x00, 0x18,  // options array: 24 bytes
    0x00, 0x09, 0x04, 0x00, 0x7F, 0x00, 0x00, 0x02, 0x00, 0x06, 0x77, 0x25,  // TCP :30501
    0x00, 0x09, 0x04, 0x00, 0x7F, 0x00, 0x00, 0x02, 0x00, 0x11, 0x77, 0x25,  // UDP :30501
};

// Builds field by field the message that reference_bytes spells out. Fields it leaves unset, such
// as client and minor, must encode as the zeros in those bytes, or the round-trip test fails.
Sd_message reference_message() {
    Sd_message message;
    message.session = 7;
    message.flags = flag_reboot | flag_unicast;
    Entry offer;
    offer.type = 0x01;
    // Index 0, count 2: the offer refers to both options, TCP then UDP.
    offer.first = {0, 2};
    offer.service = 0x4301;
    offer.instance = 1;
    offer.major = 1;
    offer.ttl = 3;
    Entry subscribe;
    subscribe.type = 0x06;
    // Index 1, count 1: the subscription refers only to the second option, the UDP endpoint.
    subscribe.first = {1, 1};
    subscribe.service = 0x4302;
    subscribe.instance = 1;
    subscribe.major = 1;
    // ttl_max is written as the 24-bit 0xFFFFFF in the entry's TTL bytes.
    subscribe.ttl = ttl_max;
    subscribe.counter = 3;
    subscribe.eventgroup = 2;
    message.entries = {offer, subscribe};
    // The order sets the option indices: TCP is index 0 and UDP is index 1, as in the byte table.
    message.options = {ipv4_endpoint_option({host2, 30501, Protocol::tcp}),
                       ipv4_endpoint_option({host2, 30501, Protocol::udp})};
    return message;
}

TEST(SdMessage, EncodesAndDecodesTheReferenceBytes) {
    // The byte table checks the encoder, and the reverse step below checks the decoder.
    EXPECT_EQ(encode(reference_message()), reference_bytes);
    Sd_message decoded;
    ASSERT_EQ(decode(reference_bytes.data(), reference_bytes.size(), decoded), Message_error::none);
    EXPECT_TRUE(decoded == reference_message());
    Endpoint endpoint;
    // Option 1 is the one the subscription points at, so it must read back as the UDP endpoint.
    ASSERT_EQ(ipv4_endpoint(decoded.options[1], endpoint), Option_error::none);
    EXPECT_EQ(endpoint.to_string(), "127.0.0.2:30501/udp");
}

// Sets the 32-bit big-endian field at offset and keeps the length field consistent when the
// size changes.
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    // Writes the most significant byte first. For example, 0x4C at offset 4 gives bytes 00 00 00
    // 4C.
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}
void fix_length(Bytes& bytes) {
    // The length field counts every byte after its own 8-byte prefix. For the 84 reference bytes
    // that is 76, which is 0x4C.
    put32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
}

// The reference message with the options array replaced by raw bytes.
Bytes with_options_array(const Bytes& array, std::uint32_t declared_length) {
    // Offset 56 is where the options length starts: 16 header bytes, 8 SD header bytes, then the
    // 32-byte entries array for two entries.
    Bytes bytes(reference_bytes.begin(), reference_bytes.begin() + 56);
    bytes.resize(60);
    // The declared length is written separately from the array, so a case can make the two
    // disagree.
    put32(bytes, 56, declared_length);
    bytes.insert(bytes.end(), array.begin(), array.end());
    fix_length(bytes);
    return bytes;
}

// make builds the datagram when the case runs. expected is the one error decode must report for
// it.
struct Malformed_case {
    const char* name;
    std::function<Bytes()> make;
    Message_error expected;
};

// Each case breaks a single rule, so the expected error also fixes the order of decode's checks.
// For example, SdHeaderTruncated corrects the length so that the length check passes first.
const Malformed_case malformed_cases[] = {
    {"ShorterThanHeader",
     [] { return Bytes(reference_bytes.begin(), reference_bytes.begin() + 15); },
     Message_error::header_truncated},
    {"OtherMethod",
     [] {
         Bytes b = reference_bytes;
         // Method 0x8100 becomes 0x8101.
         b[3] = 0x01;
         return b;
     },
     Message_error::not_sd},
    {"OtherService",
     [] {
         Bytes b = reference_bytes;
         // Service 0xFFFF becomes 0xFEFF.
         b[1] = 0xFE;
         return b;
     },
     Message_error::not_sd},
    {"ProtocolVersion",
     [] {
         Bytes b = reference_bytes;
         b[12] = 2;
         return b;
     },
     Message_error::protocol_version},
    {"InterfaceVersion",
     [] {
         Bytes b = reference_bytes;
         b[13] = 0;
         return b;
     },
     Message_error::interface_version},
    {"RequestType",
     [] {
         Bytes b = reference_bytes;
         // 0x00 is a request rather than the notification that SD messages use.
         b[14] = 0x00;
         return b;
     },
     Message_error::message_type},
    {"ReturnCode",
     [] {
         Bytes b = reference_bytes;
         b[15] = 0x01;
         return b;
     },
     Message_error::return_code},
    {"LengthBeyondDatagram",
     [] {
         Bytes b = reference_bytes;
         // 0x4C becomes 0x4D: the field now claims one byte more than the 76 that follow.
         b[7] += 1;
         return b;
     },
     Message_error::length_field},
    {"LengthShortOfDatagram",
     [] {
         Bytes b = reference_bytes;
         // The length still says 76, but 77 bytes now follow.
         b.push_back(0);
         return b;
     },
     Message_error::length_field},
    {"SdHeaderTruncated",
     [] {
         // 22 bytes: the 16-byte header plus 6 of the 8 bytes of flags and entries length.
         // fix_length sets the length to 14, so only the SD header check fails.
         Bytes b(reference_bytes.begin(), reference_bytes.begin() + 22);
         fix_length(b);
         return b;
     },
     Message_error::sd_header_truncated},
    {"EntriesArrayBeyondMessage",
     [] {
         Bytes b = reference_bytes;
         // 0x80 claims 128 bytes of entries, far more than the message holds.
         put32(b, 20, 0x80);
         return b;
     },
     Message_error::entries_array_truncated},
    {"EntriesArrayPartialEntry",
     [] {
         Bytes b = reference_bytes;
         // 31 is not a whole number of 16-byte entries. The reference uses 0x20 for two entries.
         put32(b, 20, 0x1F);
         return b;
     },
     Message_error::entries_array_partial_entry},
    {"OptionsLengthMissing",
     [] {
         // 58 bytes end two bytes into the 4-byte options length field.
         Bytes b(reference_bytes.begin(), reference_bytes.begin() + 58);
         fix_length(b);
         return b;
     },
     Message_error::options_array_truncated},
    {"OptionsArrayBeyondMessage",
     [] {
         Bytes b = reference_bytes;
         // Only 24 bytes follow the options length field, so 25 runs one byte past the end.
         put32(b, 56, 25);
         return b;
     },
     Message_error::options_array_truncated},
    {"OptionHeaderTruncated",
     [] {
         // Only the 2-byte option length is present, with no type byte after it.
         return with_options_array({0x00, 0x09}, 2);
     },
     Message_error::option_header_truncated},
    {"ZeroLengthOption",
     [] {
         // An option length of 0 leaves no room even for the reserved byte that follows the type.
         return with_options_array({0x00, 0x00, 0x04}, 3);
     },
     Message_error::option_zero_length},
    {"OptionClaimsMoreThanArray",
     [] {
         // Length 10 plus the 3 bytes of length and type needs 13 bytes, one more than the 12-byte
         // array.
         return with_options_array({0x00, 0x0A, 0x04, 0, 127, 0, 0, 2, 0, 0x11, 0x77, 0x25}, 12);
     },
     Message_error::option_overruns_array},
    {"BytesAfterOptionsArray",
     [] {
         Bytes b = reference_bytes;
         // A declared length of 12 covers only the TCP option, which leaves the UDP option's 12
         // bytes after the array.
         put32(b, 56, 12);
         return b;
     },
     Message_error::trailing_bytes},
};

class SdMalformed : public ::testing::TestWithParam<Malformed_case> {};

TEST_P(SdMalformed, IsRefusedWithItsReason) {
    const Bytes bytes = GetParam().make();
    Sd_message message;
    // On failure, describe prints the expected reason next to the mismatch.
    EXPECT_EQ(decode(bytes.data(), bytes.size(), message), GetParam().expected)
        << describe(GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdMalformed, ::testing::ValuesIn(malformed_cases),
                         qiva::testing::Case_name{});

// first and second are the entry's two option runs, each an index and a count into the message's
// two options. A run with count 0 is accepted whatever its index. Index 255 with count 15 reaches
// 270, which is past both the two options and a byte's range.
struct Entry_case {
    const char* name;
    std::uint8_t type;
    Option_run first;
    Option_run second;
    Entry_error expected;
};

// The reference message has two options.
const Entry_case entry_cases[] = {
    {"FindWithoutOptions", 0x00, {0, 0}, {0, 0}, Entry_error::none},
    {"IndexIgnoredWithoutCount", 0x01, {200, 0}, {9, 0}, Entry_error::none},
    {"BothRunsInside", 0x06, {0, 1}, {1, 1}, Entry_error::none},
    {"UnknownType", 0x02, {0, 0}, {0, 0}, Entry_error::unknown_type},
    {"UnknownHighType", 0x47, {0, 0}, {0, 0}, Entry_error::unknown_type},
    {"FirstIndexBeyond", 0x01, {2, 1}, {0, 0}, Entry_error::option_run_beyond_array},
    {"FirstCountBeyond", 0x01, {1, 2}, {0, 0}, Entry_error::option_run_beyond_array},
    {"SecondRunBeyond", 0x07, {0, 1}, {1, 15}, Entry_error::option_run_beyond_array},
    {"IndexNearByteEnd", 0x01, {255, 15}, {0, 0}, Entry_error::option_run_beyond_array},
};

class SdEntryCheck : public ::testing::TestWithParam<Entry_case> {};

TEST_P(SdEntryCheck, JudgesTypeAndOptionRuns) {
    const Sd_message message = reference_message();
    // Starting from the valid offer entry keeps every field except type and the runs valid, so
    // only those can cause the verdict.
    Entry entry = message.entries[0];
    entry.type = GetParam().type;
    entry.first = GetParam().first;
    entry.second = GetParam().second;
    EXPECT_EQ(check_entry(message, entry), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdEntryCheck, ::testing::ValuesIn(entry_cases),
                         qiva::testing::Case_name{});

struct Endpoint_option_case {
    const char* name;
    Option option;
    Option_error expected;
};

const Endpoint_option_case endpoint_option_cases[] = {
    {"Udp", {0x04, {0, 127, 0, 0, 3, 0, 0x11, 0x9C, 0x40}}, Option_error::none},
    {"OtherType", {0x06, {0, 127, 0, 0, 3, 0, 0x11, 0x9C, 0x40}}, Option_error::not_ipv4_endpoint},
    {"TooShort", {0x04, {0, 127, 0, 0, 3, 0, 0x11, 0x9C}}, Option_error::wrong_length},
    {"TooLong", {0x04, {0, 127, 0, 0, 3, 0, 0x11, 0x9C, 0x40, 0}}, Option_error::wrong_length},
    {"SctpProtocol",
     {0x04, {0, 127, 0, 0, 3, 0, 0x84, 0x9C, 0x40}},
     Option_error::unknown_protocol},
    {"PortZero", {0x04, {0, 127, 0, 0, 3, 0, 0x06, 0, 0}}, Option_error::port_zero},
};

class SdEndpointOption : public ::testing::TestWithParam<Endpoint_option_case> {};

TEST_P(SdEndpointOption, IsCheckedBeforeUse) {
    Endpoint endpoint;
    EXPECT_EQ(ipv4_endpoint(GetParam().option, endpoint), GetParam().expected);
    // Only a successful parse fills the endpoint, so it is compared only then.
    if (GetParam().expected == Option_error::none) {
        EXPECT_EQ(endpoint.to_string(), "127.0.0.3:40000/udp");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdEndpointOption, ::testing::ValuesIn(endpoint_option_cases),
                         qiva::testing::Case_name{});

}  // namespace
