// The SOME/IP header, message framing over streams and datagrams, the server's header checks
// and the conversion of reply codes, all on plain bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/transport.h"
#include "platform/someip/deployment.h"
#include "platform/someip/framing.h"
#include "platform/someip/header.h"
#include "platform/someip/reply_codes.h"
#include "platform/someip/request_check.h"
#include "tests/someip/reply_bytes.h"
#include "tests/support/case_name.h"

namespace qiva::someip {
namespace {

using testing::Bytes;
using testing::concat;

// A header with the given length field, followed by `payload` bytes of 0xEE.
Bytes message_bytes(std::uint32_t length, std::size_t payload, std::uint16_t session = 1) {
    // Fixed fields except the session; the length is written as given, not derived from the
    // payload, so rows can announce more or fewer bytes than follow.
    Header header;
    header.service_id = 0x4301;
    header.method_id = 0x0002;
    header.length = length;
    header.client_id = 0x0102;
    header.session_id = session;
    const Header_bytes encoded = encode_header(header);
    Bytes out(encoded.begin(), encoded.end());
    out.insert(out.end(), payload, 0xEE);
    return out;
}

TEST(Header, FieldsSitWhereTheWireHasThem) {
    Header header;
    header.service_id = 0x4303;
    header.method_id = 0x0009;
    header.length = 0x01020304;
    header.client_id = 0xA1B2;
    header.session_id = 0xFFFF;
    header.protocol_version = 1;
    header.interface_version = 1;
    header.message_type = message_type::error;
    header.return_code = 0x14;
    const Header_bytes bytes = encode_header(header);
    // Wire order, big-endian: service, method, 32-bit length, client, session, then protocol and
    // interface versions, message type (0x81 for error) and return code.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()),
              (Bytes{0x43, 0x03, 0x00, 0x09, 0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xFF, 0xFF, 0x01,
                     0x01, 0x81, 0x14}));
    // Decoding and encoding again must give back the same 16 bytes, so no field is lost either
    // way.
    const Header decoded = decode_header(bytes.data());
    EXPECT_EQ(encode_header(decoded), bytes);
}

struct Frame_case {
    const char* name;
    Bytes bytes;
    std::size_t max_message_size;
    Frame_status expected;
    std::size_t message_size;  // for complete
};

class Frame : public ::testing::TestWithParam<Frame_case> {};

TEST_P(Frame, TellsWhereTheFirstMessageEnds) {
    const Frame_case& row = GetParam();
    Header header;
    // Only the first message counts; `header` is filled when it is complete.
    EXPECT_EQ(frame(row.bytes.data(), row.bytes.size(), row.max_message_size, header),
              row.expected);
    if (row.expected == Frame_status::complete) {
        // Size is 8 plus the length field: length 10 in WithMoreBehind gives 18, whatever follows.
        EXPECT_EQ(header.message_size(), row.message_size);
    }
}

// A header needs 16 bytes, so 15 are incomplete. Length 12 needs 20 bytes and 19 are present.
// Length 56 makes exactly 64 and passes; 57 makes 65 and fails with no payload present. Length
// 0xFFFFFFFF plus 8 would wrap a 32-bit sum to 7, and it must still be too_long.
INSTANTIATE_TEST_SUITE_P(
    Cases, Frame,
    ::testing::Values(
        Frame_case{"Empty", {}, 64, Frame_status::incomplete, 0},
        Frame_case{"PartOfAHeader", Bytes(15, 0), 64, Frame_status::incomplete, 0},
        Frame_case{"HeaderOnly", message_bytes(8, 0), 64, Frame_status::complete, 16},
        Frame_case{"PayloadMissing", message_bytes(12, 3), 64, Frame_status::incomplete, 0},
        Frame_case{"WithMoreBehind", concat({message_bytes(10, 2), message_bytes(8, 0)}), 64,
                   Frame_status::complete, 18},
        Frame_case{"LengthBelowEight", message_bytes(7, 0), 64, Frame_status::length_too_small, 0},
        Frame_case{"AtTheLimit", message_bytes(56, 48), 64, Frame_status::complete, 64},
        Frame_case{"OneBeyondTheLimit", message_bytes(57, 0), 64, Frame_status::too_long, 0},
        Frame_case{"LengthThatWouldWrap", message_bytes(0xFFFFFFFF, 0), 64, Frame_status::too_long,
                   0}),
    qiva::testing::Case_name());

// Three messages arrive in pieces of every size from one byte up; each comes out whole.
TEST(Stream_framer, MessagesComeOutWholeWhateverTheReadsCut) {
    // 16 + 316 + 17 = 349 bytes; every piece size from 1 to 349 is tried, so cuts fall inside
    // headers, inside the 300-byte payload and between messages.
    const Bytes stream =
        concat({message_bytes(8, 0, 1), message_bytes(8 + 300, 300, 2), message_bytes(9, 1, 3)});
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        SCOPED_TRACE(piece);
        Stream_framer framer(1024, 7);
        std::vector<std::uint16_t> sessions;
        std::size_t fed = 0;
        while (fed < stream.size()) {
            // A piece never exceeds the room prepare offers, so the buffer's own free space can
            // also cut a read.
            const auto [space, room] = framer.prepare();
            const std::size_t count = std::min({piece, room, stream.size() - fed});
            std::memcpy(space, stream.data() + fed, count);
            framer.commit(count);
            fed += count;
            Header header;
            const std::uint8_t* message = nullptr;
            // Drains every complete message after each commit, so one commit holding several
            // messages yields them all.
            while (framer.next(header, message) == Frame_status::complete) {
                sessions.push_back(header.session_id);
                // The payload, from header_size up to message_size, must be the 0xEE bytes written
                // for it.
                EXPECT_TRUE(std::all_of(message + header_size, message + header.message_size(),
                                        [](std::uint8_t byte) { return byte == 0xEE; }));
            }
        }
        EXPECT_EQ(sessions, (std::vector<std::uint16_t>{1, 2, 3}));
        // False after the last message means no bytes are left over.
        EXPECT_FALSE(framer.mid_message());
    }
}

TEST(Stream_framer, RefusesAnOversizedMessageOnItsHeaderAlone) {
    Stream_framer framer(64);
    // Length 1 << 20 announces a message of over a megabyte, while only its 16 header bytes are
    // written.
    const Bytes header = message_bytes(1 << 20, 0);
    const auto [space, room] = framer.prepare();
    ASSERT_GE(room, header.size());
    std::memcpy(space, header.data(), header.size());
    framer.commit(header.size());
    Header decoded;
    const std::uint8_t* message = nullptr;
    // too_long is decided on the header alone, before any payload.
    EXPECT_EQ(framer.next(decoded, message), Frame_status::too_long);
    // The buffer never followed the announced size.
    EXPECT_LE(framer.prepare().second + header.size(), 64U + 16384U);
}

struct Datagram_case {
    const char* name;
    Bytes datagram;
    std::vector<Datagram_status> expected;  // what next() returns, in order
};

class Datagram : public ::testing::TestWithParam<Datagram_case> {};

TEST_P(Datagram, YieldsItsMessagesThenWhyItStopped) {
    const Datagram_case& row = GetParam();
    Datagram_reader reader(row.datagram.data(), row.datagram.size(), 256);
    std::vector<Datagram_status> seen;
    for (;;) {
        Header header;
        const std::uint8_t* message = nullptr;
        // Messages come until some other status, which both ends the loop and says why reading
        // stopped.
        const Datagram_status status = reader.next(header, message);
        seen.push_back(status);
        if (status != Datagram_status::message) {
            break;
        }
    }
    EXPECT_EQ(seen, row.expected);
}

using D = Datagram_status;
// Size is 8 plus length. TrailingBytes leaves 5 bytes, too few for a 16-byte header.
// LengthBeyondTheDatagram announces 28 bytes where 20 exist. PresentButOverTheLimit has all 316
// bytes but exceeds the reader's 256, so it is too_long rather than beyond_datagram.
INSTANTIATE_TEST_SUITE_P(
    Cases, Datagram,
    ::testing::Values(
        Datagram_case{"One", message_bytes(12, 4), {D::message, D::end}},
        Datagram_case{"Two",
                      concat({message_bytes(12, 4), message_bytes(8, 0)}),
                      {D::message, D::message, D::end}},
        Datagram_case{"TrailingBytes",
                      concat({message_bytes(8, 0), Bytes(5, 0)}),
                      {D::message, D::truncated_header}},
        Datagram_case{"LengthBelowEight", message_bytes(4, 0), {D::length_too_small}},
        Datagram_case{"LengthBeyondTheDatagram", message_bytes(20, 4), {D::beyond_datagram}},
        // A length field no datagram could back is malformed, not merely too long.
        Datagram_case{
            "HugeLengthBeyondTheDatagram", message_bytes(0xFFFFFFF0, 4), {D::beyond_datagram}},
        Datagram_case{"PresentButOverTheLimit", message_bytes(8 + 300, 300), {D::too_long}}),
    qiva::testing::Case_name());

struct Check_case {
    const char* name;
    std::uint8_t protocol_version;
    std::uint8_t message_type;
    std::uint8_t return_code;
    Request_action action;
    std::uint8_t answer;
};

class Request_header_check : public ::testing::TestWithParam<Check_case> {};

TEST_P(Request_header_check, TakesRefusesOrDrops) {
    const Check_case& row = GetParam();
    Header header;
    header.protocol_version = row.protocol_version;
    header.message_type = row.message_type;
    header.return_code = row.return_code;
    // Only protocol version, message type and return code are set; every other field keeps its
    // default.
    const Request_verdict verdict = check_request_header(header);
    EXPECT_EQ(verdict.action, row.action);
    // The return code is compared only when the verdict is to answer.
    if (row.action == Request_action::answer) {
        EXPECT_EQ(verdict.return_code, row.answer);
    }
}

using A = Request_action;
// A wrong protocol gets an answer on a request but is dropped on a request without return. An
// ERROR with code 0 is answered, one with a code dropped. A request with tp_flag is answered with
// wrong_message_type, and a request carrying a code is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Request_header_check,
    ::testing::Values(
        Check_case{"Request", 1, message_type::request, 0, A::dispatch, 0},
        Check_case{"RequestNoReturn", 1, message_type::request_no_return, 0, A::dispatch, 0},
        Check_case{"WrongProtocol", 2, message_type::request, 0, A::answer,
                   return_code::wrong_protocol_version},
        Check_case{"WrongProtocolNoReturn", 2, message_type::request_no_return, 0, A::drop, 0},
        Check_case{"Response", 1, message_type::response, 0, A::answer,
                   return_code::wrong_message_type},
        Check_case{"ErrorWithoutCode", 1, message_type::error, 0, A::answer,
                   return_code::wrong_message_type},
        Check_case{"ErrorWithCode", 1, message_type::error, 1, A::drop, 0},
        Check_case{"Notification", 1, message_type::notification, 0, A::drop, 0},
        Check_case{"SegmentedRequest", 1, message_type::request | message_type::tp_flag, 0,
                   A::answer, return_code::wrong_message_type},
        Check_case{"RequestCarryingACode", 1, message_type::request, 4, A::drop, 0}),
    qiva::testing::Case_name());

struct Wire_case {
    const char* name;
    std::uint8_t binding_code;
    std::size_t payload_size;
    std::uint8_t message_type;
    std::uint8_t return_code;
    bool carries_payload;
    bool representable;
};

class Binding_to_wire : public ::testing::TestWithParam<Wire_case> {};

TEST_P(Binding_to_wire, ReplyGoesOutAsTheDeploymentSaysAndComesBackUnchanged) {
    const Wire_case& row = GetParam();
    // Maps a binding code and payload size to message type, return code, whether the payload goes
    // out and whether the code can be sent at all.
    const Wire_reply wire = wire_reply(row.binding_code, row.payload_size);
    EXPECT_EQ(wire.message_type, row.message_type);
    EXPECT_EQ(wire.return_code, row.return_code);
    EXPECT_EQ(wire.carries_payload, row.carries_payload);
    EXPECT_EQ(wire.representable, row.representable);
    // Only representable replies are converted back; when the payload is not carried, the client
    // sees 0 bytes, as it would on the wire.
    if (row.representable) {
        const Client_reply back = client_reply(wire.message_type, wire.return_code,
                                               wire.carries_payload ? row.payload_size : 0);
        EXPECT_EQ(back.outcome, Reply_outcome::reply);
        EXPECT_EQ(back.binding_code, row.binding_code);
    }
}

// Codes 20 to 54 pass through as return codes; 0x80 becomes malformed_message and drops its
// payload. Code 2 with two payload bytes stays 2. Code 3 without data and 0x60 past the range both
// give not_ok and are marked unrepresentable.
INSTANTIATE_TEST_SUITE_P(
    Cases, Binding_to_wire,
    ::testing::Values(
        Wire_case{"Ok", 0, 3, message_type::response, return_code::ok, true, true},
        Wire_case{"General", 1, 0, message_type::error, return_code::not_ok, true, true},
        Wire_case{"InvalidTypeId", 20, 0, message_type::error, 20, true, true},
        Wire_case{"Highest", 54, 0, message_type::error, 54, true, true},
        Wire_case{"Malformed", 0x80, 0, message_type::error, return_code::malformed_message, false,
                  true},
        // UDSServiceFailed: its two bytes tell it from the transport's E_UNKNOWN_SERVICE.
        Wire_case{"UdsServiceFailed", 2, 2, message_type::error, 2, true, true},
        Wire_case{"TransportCodeWithoutData", 3, 0, message_type::error, return_code::not_ok, true,
                  false},
        Wire_case{"BeyondTheRange", 0x60, 1, message_type::error, return_code::not_ok, true,
                  false}),
    qiva::testing::Case_name());

struct Client_case {
    const char* name;
    std::uint8_t message_type;
    std::uint8_t return_code;
    std::size_t payload_size;
    Reply_outcome outcome;
    std::uint8_t binding_code;  // for reply
};

class Wire_to_client : public ::testing::TestWithParam<Client_case> {};

TEST_P(Wire_to_client, ReplyReachesTheCallerAsTheBindingKnowsIt) {
    const Client_case& row = GetParam();
    // The outcome is decided from type, return code and payload size together.
    const Client_reply reply = client_reply(row.message_type, row.return_code, row.payload_size);
    EXPECT_EQ(reply.outcome, row.outcome);
    if (row.outcome == Reply_outcome::reply) {
        EXPECT_EQ(reply.binding_code, row.binding_code);
    }
}

using O = Reply_outcome;
// Payload size separates code 0x02: empty gives service_not_available, two bytes give binding code
// 2. 0x09 comes back as 0x80, the inverse of the Malformed wire row. A response with a code,
// protocol and message-type errors, code 0 in an ERROR and undefined 0x5F are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wire_to_client,
    ::testing::Values(
        Client_case{"Response", message_type::response, 0, 4, O::reply, 0},
        Client_case{"ResponseWithACode", message_type::response, 3, 0, O::refused, 0},
        Client_case{"NotOk", message_type::error, 1, 0, O::reply, 1},
        Client_case{"ApplicationError", message_type::error, 20, 0, O::reply, 20},
        Client_case{"Malformed", message_type::error, 0x09, 0, O::reply, 0x80},
        Client_case{"UnknownService", message_type::error, 0x02, 0, O::service_not_available, 0},
        Client_case{"UdsServiceFailed", message_type::error, 0x02, 2, O::reply, 2},
        Client_case{"UnknownMethod", message_type::error, 0x03, 0, O::method_not_available, 0},
        Client_case{"NotReady", message_type::error, 0x04, 0, O::service_not_available, 0},
        Client_case{"WrongProtocol", message_type::error, 0x07, 0, O::refused, 0},
        Client_case{"WrongMessageType", message_type::error, 0x0A, 0, O::refused, 0},
        Client_case{"ErrorWithoutCode", message_type::error, 0, 0, O::refused, 0},
        Client_case{"UndefinedCode", message_type::error, 0x5F, 2, O::refused, 0}),
    qiva::testing::Case_name());

// Dispatch failures map to return codes of their own.
TEST(Reply_codes, DispatchAnswersHaveTheirOwnReturnCodes) {
    EXPECT_EQ(dispatch_return_code(ac::com::Dispatch_result::unknown_method),
              return_code::unknown_method);
    EXPECT_EQ(dispatch_return_code(ac::com::Dispatch_result::not_ready), return_code::not_ready);
}

TEST(Deployment, InstancesMapBothWays) {
    const Deployment table = Deployment::standard();
    const Service_deployment* monitor = table.find("ac::dm::dem::DiagnosticMonitor");
    ASSERT_NE(monitor, nullptr);
    // The same pointer by name and by id 0x4400 shows both lookups reach one entry.
    EXPECT_EQ(table.find(0x4400), monitor);
    // Instance strings and numbers map both ways; "1" is no instance of this service, so it has no
    // number.
    EXPECT_EQ(Deployment::instance_number(*monitor, "8466691"), 3);
    EXPECT_EQ(Deployment::instance_number(*monitor, "1"), std::nullopt);
    EXPECT_EQ(Deployment::instance_id(*monitor, 2), "8466690");

    const Service_deployment* immobilizer = table.find("zet::services::immobilizer::Immobilizer");
    ASSERT_NE(immobilizer, nullptr);
    // "*" maps to any_instance and a plain number to itself; 0, 65535, trailing letters and the
    // empty string are refused.
    EXPECT_EQ(Deployment::instance_number(*immobilizer, "*"), any_instance);
    EXPECT_EQ(Deployment::instance_number(*immobilizer, "7"), 7);
    for (const char* refused : {"0", "65535", "7a", ""}) {
        EXPECT_EQ(Deployment::instance_number(*immobilizer, refused), std::nullopt) << refused;
    }
    // Event 1 becomes wire id 0x8001, and eventgroup(0) gives 1.
    EXPECT_EQ(Deployment::wire_event_id(1), 0x8001);
    EXPECT_EQ(Deployment::eventgroup(0), 1);
}

TEST(Deployment, AServiceOrServiceIdIsDeployedOnce) {
    Deployment table = Deployment::standard();
    // Throws because the name is already deployed; 0x7000 itself is free, as the last add shows.
    EXPECT_THROW(table.add({"qiva::interfaces::typeidaccess::TypeIdAccess", 0x7000, {{"1", 1}}}),
                 std::invalid_argument);
    // Throws because service id 0x4301 is already taken.
    EXPECT_THROW(table.add({"qiva::test::Other", 0x4301, {{"1", 1}}}), std::invalid_argument);
    // Succeeds, so the failed add of this name with 0x4301 left no entry behind.
    table.add({"qiva::test::Other", 0x7000, {{"1", 1}}});
    EXPECT_NE(table.find("qiva::test::Other"), nullptr);
}

}  // namespace
}  // namespace qiva::someip
