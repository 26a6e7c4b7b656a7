// What a server answers to messages it does not take, sent over plain sockets byte by byte:
// each refusal has its return code or its silence, a stream that cannot go on is closed, and
// the next good request is answered either way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "tests/someip/raw_peer.h"
#include "tests/someip/transport_fixture.h"
#include "tests/support/case_name.h"

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;

// Short enough that the hanging partial header is dropped well inside the wait: 200 ms against the
// 5 s answer_timeout.
constexpr auto idle_limit = 200ms;
// Also the number of peers the connection tests open, so the newcomer is the fourth connection to
// the endpoint.
constexpr std::size_t connection_limit = 3;
constexpr auto answer_timeout = 5s;

Limits shortened_limits() {
    Limits limits;
    limits.partial_message_idle = idle_limit;
    limits.max_connections_per_endpoint = connection_limit;
    return limits;
}

// A valid echo request; only the session tells bad messages from good ones, so each reply can be
// matched to the message that caused it.
Header request(std::uint16_t session) {
    Header header;
    header.service_id = echo_someip_service;
    header.method_id = fake_method::echo;
    header.client_id = 0x0A0A;
    header.session_id = session;
    return header;
}

// Distinct sessions let expect_good_reply reject an answer that belongs to the bad message.
constexpr std::uint16_t bad_session = 0x0B0B;
constexpr std::uint16_t good_session = 0x0C0C;
const Bytes good_payload{0x01, 0x02};

Bytes good_request() {
    return message(request(good_session), good_payload);
}

struct Bad_case {
    const char* name;
    Protocol protocol;
    std::function<Bytes()> bytes;
    std::optional<std::uint8_t> answer;  // the ERROR's return code; none: not answered
    bool closes;                         // the connection ends after the answer, if any
};

// Each case builds a fresh Transport_pair with the shortened limits, so connections closed or left
// open by one case do not reach the next.
class Bad_message : public Transport_pair, public ::testing::WithParamInterface<Bad_case> {
protected:
    Bad_message() : Transport_pair(shortened_limits()) {}

    // The good request's reply is the next message that arrives.
    template <typename Peer>
    void expect_good_reply(Peer& peer, const std::function<void()>& send_good) {
        send_good();
        // For rows that expect silence, any ERROR sent for the bad message would arrive here first
        // and fail the session and type checks.
        const auto reply = peer.receive(answer_timeout);
        // ASSERT only leaves this helper; the calling test goes on with its remaining steps.
        ASSERT_TRUE(reply) << "no answer to the good request";
        const Header header = header_of(*reply);
        EXPECT_EQ(header.session_id, good_session);
        EXPECT_EQ(header.message_type, message_type::response);
        EXPECT_EQ(Bytes(reply->begin() + header_size, reply->end()), good_payload);
    }
};

// Header of the answer: the request's with message type ERROR, the code and no payload.
void expect_error_answer(const std::optional<Bytes>& answer, const Bytes& bad, std::uint8_t code) {
    ASSERT_TRUE(answer) << "no answer";
    // Header only, whatever payload the bad message carried.
    ASSERT_EQ(answer->size(), header_size);
    // Every field but type, return code and length is taken from the refused message, so the
    // answer must echo even a wrong protocol or interface version.
    Header expected = header_of(bad);
    expected.message_type = message_type::error;
    expected.return_code = code;
    expected.length = length_of_empty_payload;
    EXPECT_EQ(*answer, raw_header(expected));
}

TEST_P(Bad_message, IsAnsweredAsTheProtocolSaysAndTheNextRequestServed) {
    const Bad_case& row = GetParam();
    const Bytes bad = row.bytes();
    // Datagrams have no connection, so `closes` is never checked for UDP and the good request goes
    // from the same socket.
    if (row.protocol == Protocol::udp) {
        Raw_udp peer;
        peer.send_to("127.0.0.1", server_->port(), bad);
        if (row.answer) {
            expect_error_answer(peer.receive(answer_timeout), bad, *row.answer);
        }
        expect_good_reply(peer,
                          [&] { peer.send_to("127.0.0.1", server_->port(), good_request()); });
        return;
    }
    // Held in a unique_ptr so that a closed connection can be swapped for a new one before the
    // good request.
    auto peer = std::make_unique<Raw_tcp>("127.0.0.1", server_->port());
    peer->send(bad);
    if (row.answer) {
        expect_error_answer(peer->receive(answer_timeout), bad, *row.answer);
    }
    // A length below eight leaves the stream with no known next message boundary, so the
    // connection must end and the good request goes over a new one; without `closes`, the same
    // connection must still serve it.
    if (row.closes) {
        EXPECT_TRUE(peer->ends_within(answer_timeout)) << "the connection stays open";
        peer = std::make_unique<Raw_tcp>("127.0.0.1", server_->port());
    }
    // The lambda reads `peer` by reference when called, so it sends on whichever connection is
    // current.
    expect_good_reply(*peer, [&] { peer->send(good_request()); });
}

// One change to an otherwise valid request with bad_session, e.g. method 0x0077 with the single
// payload byte 0x55.
Bytes with(const std::function<void(Header&)>& change, const Bytes& payload = {0x55}) {
    Header header = request(bad_session);
    change(header);
    return message(header, payload);
}

// Header alone, no payload bytes: for the 64 KiB row the connection must close although none of
// the announced payload arrives.
Bytes header_with_length(std::uint32_t length) {
    Header header = request(bad_session);
    header.length = length;
    return raw_header(header);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Bad_message,
    ::testing::Values(
        Bad_case{"WrongProtocolVersion", Protocol::tcp,
                 [] { return with([](Header& h) { h.protocol_version = 2; }); },
                 return_code::wrong_protocol_version, false},
        Bad_case{"WrongProtocolVersionUdp", Protocol::udp,
                 [] { return with([](Header& h) { h.protocol_version = 0; }); },
                 return_code::wrong_protocol_version, false},
        Bad_case{"WrongInterfaceVersion", Protocol::tcp,
                 [] { return with([](Header& h) { h.interface_version = 2; }); },
                 return_code::wrong_interface_version, false},
        Bad_case{"UnknownService", Protocol::tcp,
                 [] { return with([](Header& h) { h.service_id = 0x7002; }); },
                 return_code::unknown_service, false},
        Bad_case{"UnknownMethod", Protocol::tcp,
                 [] { return with([](Header& h) { h.method_id = 0x0077; }); },
                 return_code::unknown_method, false},
        Bad_case{"ResponseToTheServer", Protocol::tcp,
                 [] { return with([](Header& h) { h.message_type = message_type::response; }); },
                 return_code::wrong_message_type, false},
        Bad_case{"ErrorWithoutCodeToTheServer", Protocol::tcp,
                 [] { return with([](Header& h) { h.message_type = message_type::error; }); },
                 return_code::wrong_message_type, false},
        Bad_case{"ErrorToTheServer", Protocol::tcp,
                 [] {
                     // An ERROR carrying a code is dropped silently, while the row above, without
                     // a code, is answered with wrong_message_type.
                     return with([](Header& h) {
                         h.message_type = message_type::error;
                         h.return_code = return_code::not_ok;
                     });
                 },
                 std::nullopt, false},
        Bad_case{
            "NotificationToTheServer", Protocol::tcp,
            [] { return with([](Header& h) { h.message_type = message_type::notification; }); },
            std::nullopt, false},
        Bad_case{"RequestNoReturnToAMethod", Protocol::tcp,
                 [] {
                     // A request without return is served, but nothing goes back, so the good
                     // request's reply must be the next message.
                     return with(
                         [](Header& h) { h.message_type = message_type::request_no_return; });
                 },
                 std::nullopt, false},
        Bad_case{"UnknownMethodWithoutReturn", Protocol::tcp,
                 [] {
                     // An unknown method is answered for a plain request; without return, nothing
                     // is sent back.
                     return with([](Header& h) {
                         h.message_type = message_type::request_no_return;
                         h.method_id = 0x0077;
                     });
                 },
                 std::nullopt, false},
        Bad_case{"RequestCarryingAReturnCode", Protocol::tcp,
                 [] { return with([](Header& h) { h.return_code = return_code::not_ready; }); },
                 std::nullopt, false},
        Bad_case{"LengthBelowEight", Protocol::tcp, [] { return header_with_length(7); },
                 return_code::malformed_message, true},
        Bad_case{"LengthBelowEightUdp", Protocol::udp, [] { return header_with_length(4); },
                 return_code::malformed_message, false},
        Bad_case{"LengthBeyondTheDatagram", Protocol::udp,
                 [] {
                     // Length 18 announces a 26-byte message (8 plus the length), but the datagram
                     // is the 16-byte header and one byte, 17 bytes.
                     Bytes bytes = header_with_length(8 + 10);
                     bytes.push_back(0x01);
                     return bytes;
                 },
                 return_code::malformed_message, false},
        Bad_case{"OverTheSizeLimit", Protocol::tcp, [] { return header_with_length(64 * 1024); },
                 std::nullopt, true},
        Bad_case{"PartialHeaderLeftHanging", Protocol::tcp,
                 [] {
                     // The 18-byte good request cut to 10 bytes is less than a header; no answer
                     // is expected, and the connection must end once idle_limit passes.
                     Bytes bytes = good_request();
                     bytes.resize(10);
                     return bytes;
                 },
                 std::nullopt, true}),
    qiva::testing::Case_name());

class Connection_limit : public Transport_pair {
protected:
    Connection_limit() : Transport_pair(shortened_limits()) {}

    // False when no reply comes within answer_timeout or the reply has another session.
    static bool answered(Raw_tcp& peer) {
        peer.send(good_request());
        const auto reply = peer.receive(answer_timeout);
        return reply && header_of(*reply).session_id == good_session;
    }
};

// Peers that hold connections idle cannot lock others out: a newcomer at the limit takes the
// place of the connection idle the longest, one that never sent a whole message first.
struct Room_case {
    const char* name;
    std::vector<int> answered_in_order;  // peers (0 to 2) answered, in this order
    int made_room;                       // the peer whose connection is closed for the newcomer
};

void PrintTo(const Room_case& row, std::ostream* out) {
    *out << row.name;
}

class Room_at_the_limit : public Connection_limit,
                          public ::testing::WithParamInterface<Room_case> {};

// All three connect first without sending, filling the limit; then the listed peers speak in
// order, so the last one listed has the most recent activity.
TEST_P(Room_at_the_limit, TheNewcomerIsServedInThePlaceOfTheIdlest) {
    std::vector<std::unique_ptr<Raw_tcp>> peers;
    for (std::size_t i = 0; i < connection_limit; ++i) {
        peers.push_back(std::make_unique<Raw_tcp>("127.0.0.1", server_->port()));
    }
    for (const int peer : GetParam().answered_in_order) {
        ASSERT_TRUE(answered(*peers[static_cast<std::size_t>(peer)])) << peer;
    }
    // The fourth connection: it must be served, and one held connection closed to make room for
    // it.
    Raw_tcp newcomer("127.0.0.1", server_->port());
    EXPECT_TRUE(answered(newcomer));
    EXPECT_TRUE(peers[static_cast<std::size_t>(GetParam().made_room)]->ends_within(answer_timeout));
    // Every peer but the one closed still gets answers, so exactly one connection made room.
    for (std::size_t i = 0; i < connection_limit; ++i) {
        if (static_cast<int>(i) != GetParam().made_room) {
            EXPECT_TRUE(answered(*peers[i])) << i;
        }
    }
}

// In the first row, peer 1 spoke before peer 2 and before peer 0's second turn, so it has been
// quiet the longest. In the second, peer 2 never sent a message, so it goes before peers 0 and 1
// although it connected after them.
INSTANTIATE_TEST_SUITE_P(Cases, Room_at_the_limit,
                         ::testing::Values(Room_case{"TheOneQuietTheLongest", {0, 1, 2, 0}, 1},
                                           Room_case{
                                               "ASilentOneBeforeOlderOnesThatSpoke", {0, 1}, 2}),
                         qiva::testing::Case_name());

// Each connection has a request the provider holds unanswered, so none is idle and no room can be
// made for a fourth.
TEST_F(Connection_limit, WhileEveryConnectionWaitsForAReplyANewOneIsClosed) {
    std::vector<std::unique_ptr<Raw_tcp>> peers;
    for (std::size_t i = 0; i < connection_limit; ++i) {
        peers.push_back(std::make_unique<Raw_tcp>("127.0.0.1", server_->port()));
        // Sessions 1, 2 and 3 keep the held requests apart.
        Header held = request(static_cast<std::uint16_t>(i + 1));
        held.method_id = fake_method::hold;
        peers.back()->send(message(held, good_payload));
    }
    // Waits until the provider reports all three requests, so the extra connection arrives only
    // while all are held.
    ASSERT_TRUE(provider_.wait_for_requests(static_cast<int>(connection_limit)));
    Raw_tcp one_too_many("127.0.0.1", server_->port());
    EXPECT_TRUE(one_too_many.ends_within(answer_timeout));

    // Releasing the held requests must bring every peer its reply, which shows the refused
    // connection left the others intact.
    provider_.release(connection_limit);
    for (const auto& peer : peers) {
        EXPECT_TRUE(peer->receive(answer_timeout));
    }
}

}  // namespace
}  // namespace qiva::someip::testing
