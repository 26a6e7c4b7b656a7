// Method calls between two SOME/IP transports: replies, application errors and refusals as the
// caller sees them, over TCP and UDP; pending calls on connection loss; the limits that hold
// a connection back; instance slots; the client's own wire format.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/someip/header.h"
#include "tests/someip/raw_peer.h"
#include "tests/someip/transport_fixture.h"
#include "tests/support/case_name.h"

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;
using ac::com::cpp_binding::Payload;

// One call and how it should end. Code and payload are checked only when the outcome is a reply.
struct Call_case {
    const char* name;
    Protocol protocol;
    std::uint16_t method;
    Payload request;
    Outcome outcome;
    std::uint8_t code;  // for a reply
    Payload payload;    // for a reply
};

class Calls : public Transport_pair, public ::testing::WithParamInterface<Call_case> {};

// echo() opens a fresh connection for each row, over the row's protocol.
TEST_P(Calls, ReachTheCallerAsTheInstanceAnswered) {
    const Call_case& row = GetParam();
    const Call_result result = wait(echo(row.protocol)->call(row.method, row.request));
    ASSERT_EQ(result.outcome, row.outcome) << result.text;
    if (row.outcome == Outcome::reply) {
        EXPECT_EQ(result.reply.return_code, row.code);
        EXPECT_EQ(result.reply.payload, row.payload);
    }
}

// A five-byte payload used by many tests; the echo method returns it unchanged.
const Payload small{1, 2, 3, 4, 5};

// RequestTooLongForUdp sends 3000 bytes over UDP and still expects them echoed back. The unknown
// method 99 must end as method_not_available over both protocols.
INSTANTIATE_TEST_SUITE_P(
    Cases, Calls,
    ::testing::Values(
        Call_case{"EchoTcp", Protocol::tcp, fake_method::echo, small, Outcome::reply, 0, small},
        Call_case{"EchoUdp", Protocol::udp, fake_method::echo, small, Outcome::reply, 0, small},
        Call_case{"EmptyRequest", Protocol::tcp, fake_method::echo, {}, Outcome::reply, 0, {}},
        Call_case{"ApplicationErrorTcp",
                  Protocol::tcp,
                  fake_method::fail,
                  {},
                  Outcome::reply,
                  fake_error_code,
                  {0xAB, 0xCD}},
        Call_case{"ApplicationErrorUdp",
                  Protocol::udp,
                  fake_method::fail,
                  {},
                  Outcome::reply,
                  fake_error_code,
                  {0xAB, 0xCD}},
        // Code 2 is also E_UNKNOWN_SERVICE; the error's data tells them apart.
        Call_case{"RoutineErrorCodeTwo",
                  Protocol::tcp,
                  fake_method::uds_failed,
                  {},
                  Outcome::reply,
                  2,
                  {0x24, 0x00}},
        Call_case{"MalformedRequest",
                  Protocol::tcp,
                  fake_method::malformed,
                  {},
                  Outcome::reply,
                  0x80,
                  {}},
        // Too long for a datagram: the server says E_NOT_OK, the client asks again over TCP.
        Call_case{"ReplyTooLongForUdp",
                  Protocol::udp,
                  fake_method::big,
                  {},
                  Outcome::reply,
                  0,
                  Payload(fake_big_size, 0x5A)},
        Call_case{"RequestTooLongForUdp", Protocol::udp, fake_method::echo, Payload(3000, 7),
                  Outcome::reply, 0, Payload(3000, 7)},
        Call_case{"UnknownMethodTcp", Protocol::tcp, 99, {}, Outcome::method_not_available, 0, {}},
        Call_case{"UnknownMethodUdp", Protocol::udp, 99, {}, Outcome::method_not_available, 0, {}}),
    qiva::testing::Case_name());

// The handle points at the live server port, so the call reaches a listening transport that has no
// such instance offered.
TEST_F(Transport_pair, AnInstanceNotOfferedThereIsNotAvailable) {
    const auto absent =
        client_.connect(client_.handle_at(absent_service, "1", "127.0.0.1", server_->port()));
    EXPECT_EQ(wait(absent->call(fake_method::echo, small)).outcome, Outcome::service_not_available);
}

// With not_ready set on the still-offered provider, the call must end as service_not_available,
// the same as for an instance that is not offered.
TEST_F(Transport_pair, AnInstanceBeingWithdrawnIsNotAvailable) {
    provider_.not_ready = true;
    EXPECT_EQ(wait(echo()->call(fake_method::echo, small)).outcome, Outcome::service_not_available);
}

// unused_port() gives a port with no listener, and the failed connection must surface as
// service_not_available rather than refused.
TEST_F(Transport_pair, NobodyListeningFailsTheCall) {
    const auto nowhere =
        client_.connect(client_.handle_at(echo_service, "1", "127.0.0.1", unused_port()));
    EXPECT_EQ(wait(nowhere->call(fake_method::echo, small)).outcome,
              Outcome::service_not_available);
}

// Both calls are held in the provider, and wait_for_requests(2) makes sure both reached it before
// the server is withdrawn and destroyed. Resetting server_ also makes the fixture's destructor
// skip stop_offer.
TEST_F(Transport_pair, PendingCallsFailWhenTheConnectionGoes) {
    const auto remote = echo();
    auto first = remote->call(fake_method::hold, small);
    auto second = remote->call(fake_method::hold, small);
    ASSERT_TRUE(provider_.wait_for_requests(2));
    server_->stop_offer(provider_);
    server_.reset();
    EXPECT_EQ(wait(std::move(first)).outcome, Outcome::service_not_available);
    EXPECT_EQ(wait(std::move(second)).outcome, Outcome::service_not_available);
}

// Offering is a barrier; a reply that comes after it still reaches its caller.
TEST_F(Transport_pair, AReplyAfterStopOfferIsSentAndNewCallsAreRefused) {
    const auto remote = echo();
    auto held = remote->call(fake_method::hold, small);
    ASSERT_TRUE(provider_.wait_for_requests(1));
    server_->stop_offer(provider_);
    provider_.release();
    const Call_result answer = wait(std::move(held));
    ASSERT_EQ(answer.outcome, Outcome::reply) << answer.text;
    EXPECT_EQ(answer.reply.payload, small);
    EXPECT_EQ(wait(remote->call(fake_method::echo, small)).outcome, Outcome::service_not_available);
    // Still one request: the call made after stop_offer never reached the provider.
    EXPECT_EQ(provider_.requests(), 1);
}

// Eight threads each send 100 echoes, the even ones over TCP and the odd ones over UDP. Each
// payload holds the thread and iteration numbers. Any reply that is missing, failed, or carries
// another caller's bytes counts as wrong.
TEST_F(Transport_pair, ManyCallersGetTheirOwnReplies) {
    const auto tcp = echo(Protocol::tcp);
    const auto udp = echo(Protocol::udp);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 8; ++caller) {
        callers.emplace_back([&, caller] {
            ac::com::Remote_service& remote = caller % 2 == 0 ? *tcp : *udp;
            for (int i = 0; i < 100; ++i) {
                const Payload request{static_cast<std::uint8_t>(caller),
                                      static_cast<std::uint8_t>(i)};
                const Call_result result = wait(remote.call(fake_method::echo, request));
                if (result.outcome != Outcome::reply || result.reply.payload != request) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(wrong, 0);
}

// Instance "2" on the same server must get a port of its own. Calls there reach only the second
// provider, and after its stop_offer that port answers service_not_available.
TEST_F(Transport_pair, EachInstanceSlotHasItsOwnEndpoint) {
    Fake_provider second{echo_service, "2", pool_};
    server_->offer(second);
    ASSERT_NE(server_->port(2), 0);
    EXPECT_NE(server_->port(2), server_->port(1));
    const auto remote =
        client_.connect(client_.handle_at(echo_service, "2", "127.0.0.1", server_->port(2)));
    EXPECT_EQ(wait(remote->call(fake_method::echo, small)).outcome, Outcome::reply);
    EXPECT_EQ(second.requests(), 1);
    EXPECT_EQ(provider_.requests(), 0);
    server_->stop_offer(second);
    EXPECT_EQ(wait(remote->call(fake_method::echo, small)).outcome, Outcome::service_not_available);
}

// A watch on "*" starts with nothing found. Creating the handle with handle_at alone must fire the
// watcher once and make find return exactly that handle for instance "1". An unknown service name
// or a non-numeric host makes handle_at throw invalid_argument.
TEST_F(Transport_pair, HandlesGivenAtAnAddressAreFoundAndWatched) {
    std::mutex seen_mutex;
    std::condition_variable seen_changed;
    int changes = 0;
    const std::uint64_t watch_id = client_.watch(echo_service, "*", [&] {
        std::lock_guard<std::mutex> lock(seen_mutex);
        ++changes;
        seen_changed.notify_all();
    });
    EXPECT_TRUE(client_.find(echo_service, "*").empty());
    const auto handle = echo_handle();
    EXPECT_EQ(handle.endpoint(), "127.0.0.1:" + std::to_string(server_->port()));
    {
        std::unique_lock<std::mutex> lock(seen_mutex);
        EXPECT_TRUE(seen_changed.wait_for(lock, 5s, [&] { return changes == 1; }));
    }
    EXPECT_EQ(client_.find(echo_service, "1"),
              (eb::com::runtime::Service_handle_container{handle}));
    EXPECT_TRUE(client_.find(echo_service, "2").empty());
    EXPECT_TRUE(client_.connect(handle)->is_available());
    client_.unwatch(watch_id);
    EXPECT_THROW(client_.handle_at("qiva::test::Unknown", "1", "127.0.0.1", 1),
                 std::invalid_argument);
    EXPECT_THROW(client_.handle_at(echo_service, "1", "localhost", 1), std::invalid_argument);
}

// The limit goes to the server, the first constructor argument: two requests in flight, and a
// third must wait.
class Pending_limit : public Transport_pair, public ::testing::WithParamInterface<Protocol> {
protected:
    static Limits limits() {
        Limits limits;
        limits.max_pending_requests = 2;
        return limits;
    }
    Pending_limit() : Transport_pair(limits()) {}
};

// Over TCP the connection stops reading; over UDP the socket stops receiving.
TEST_P(Pending_limit, RequestsWaitUntilOneIsAnswered) {
    const auto remote = echo(GetParam());
    std::vector<eb::com::Future<ac::com::Method_reply>> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(remote->call(fake_method::hold, small));
    }
    // 200 ms without a third request shows the limit holds it back. Releasing one held call frees
    // a slot and the third arrives. Releasing two more lets all three reply.
    ASSERT_TRUE(provider_.wait_for_requests(2));
    EXPECT_FALSE(provider_.wait_for_requests(3, 200ms));
    provider_.release();
    ASSERT_TRUE(provider_.wait_for_requests(3));
    provider_.release(2);
    for (auto& call : calls) {
        EXPECT_EQ(wait(std::move(call)).outcome, Outcome::reply);
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, Pending_limit, ::testing::Values(Protocol::tcp, Protocol::udp),
                         [](const ::testing::TestParamInfo<Protocol>& protocol) {
                             return protocol.param == Protocol::tcp ? "Tcp" : "Udp";
                         });

class Udp_timeout : public Transport_pair {
protected:
    static Limits limits() {
        Limits limits;
        limits.udp_reply_timeout = 100ms;
        return limits;
    }
    // The 100 ms UDP reply timeout goes to the client, the second constructor argument.
    Udp_timeout() : Transport_pair({}, limits()) {}
};

// Raw_udp receives but never answers, so the call must end as refused with a text naming the
// missing UDP reply. The zero-wait receive afterwards confirms the request was actually sent.
TEST_F(Udp_timeout, ACallOverUdpWithoutAnswerFails) {
    Raw_udp silent;
    const auto remote = client_.connect(
        client_.handle_at(echo_service, "1", "127.0.0.1", silent.port()), Protocol::udp);
    const Call_result result = wait(remote->call(fake_method::echo, small));
    EXPECT_EQ(result.outcome, Outcome::refused);
    EXPECT_NE(result.text.find("no reply over UDP"), std::string::npos) << result.text;
    EXPECT_TRUE(silent.receive(0ms).has_value()) << "the request went out";
}

// The client's requests as a server sees them, and what it does with replies that match no
// call of its own.
TEST_F(Transport_pair, ClientRequestsCarryItsIdsAndTakeOnlyTheirReplies) {
    // A raw listener stands in for the server, so the test reads the client's three messages as
    // sent: two calls and one fire-and-forget send, all on one accepted TCP connection.
    Raw_listener server;
    const auto remote =
        client_.connect(client_.handle_at(echo_service, "1", "127.0.0.1", server.port()));
    auto first = remote->call(fake_method::echo, small);
    auto second = remote->call(fake_method::fail, {});
    ASSERT_TRUE(remote->send(fake_method::echo, {9}));
    const int fd = server.accept(5s);
    ASSERT_GE(fd, 0);
    Raw_tcp peer_view(fd);
    std::vector<Header> requests;
    for (int i = 0; i < 3; ++i) {
        const auto request = peer_view.receive(5s);
        ASSERT_TRUE(request);
        requests.push_back(header_of(*request));
    }
    for (const Header& header : requests) {
        EXPECT_EQ(header.service_id, echo_someip_service);
        EXPECT_EQ(header.client_id, client_.client_id());
        EXPECT_EQ(header.protocol_version, 1);
        EXPECT_EQ(header.interface_version, 1);
        EXPECT_NE(header.session_id, 0);
    }
    EXPECT_EQ(requests[0].message_type, message_type::request);
    EXPECT_EQ(requests[2].message_type, message_type::request_no_return);
    EXPECT_EQ(requests[1].session_id, requests[0].session_id + 1);

    // Three replies go back in order: one with another client id and one with an unknown session
    // id, both of which must be dropped, and then the matching one. The first call must therefore
    // get 0x42, never 0xEE.
    Header reply = requests[0];
    reply.message_type = message_type::response;
    Header stranger = reply;
    stranger.client_id = static_cast<std::uint16_t>(client_.client_id() + 1);
    Header unknown_session = reply;
    unknown_session.session_id = static_cast<std::uint16_t>(reply.session_id + 100);
    peer_view.send(message(stranger, {0xEE}));
    peer_view.send(message(unknown_session, {0xEE}));
    peer_view.send(message(reply, {0x42}));
    const Call_result answered = wait(std::move(first));
    ASSERT_EQ(answered.outcome, Outcome::reply);
    EXPECT_EQ(answered.reply.payload, Payload{0x42});

    // The second call's reply names another method: refused rather than taken.
    Header wrong_method = requests[1];
    wrong_method.message_type = message_type::response;
    wrong_method.method_id = fake_method::echo;
    peer_view.send(message(wrong_method));
    EXPECT_EQ(wait(std::move(second)).outcome, Outcome::refused);
}

TEST_F(Transport_pair, NotificationsReachTheSubscribersOfTheirEvent) {
    // Notifications count from the instance's own endpoint only: a second instance of the
    // service at the same address differs in its port alone.
    Raw_udp server;
    Raw_udp other_instance;
    const auto remote =
        client_.connect(client_.handle_at(echo_service, "1", "127.0.0.1", server.port()));
    std::mutex seen_mutex;
    std::condition_variable seen_changed;
    std::vector<Payload> samples;
    std::vector<ac::com::Subscription_state> states;
    ac::com::Event_subscription subscription =
        remote->subscribe(1, {[&](const Payload& sample) {
                                  std::lock_guard<std::mutex> lock(seen_mutex);
                                  samples.push_back(sample);
                                  seen_changed.notify_all();
                              },
                              [&](ac::com::Subscription_state state) {
                                  std::lock_guard<std::mutex> lock(seen_mutex);
                                  states.push_back(state);
                                  seen_changed.notify_all();
                              }});
    Header notification;
    notification.service_id = echo_someip_service;
    notification.method_id = Deployment::wire_event_id(1);
    notification.message_type = message_type::notification;
    // The first notification comes from a port other than the handle's endpoint, and the third is
    // for event 2, which has no subscriber. Only the middle one, {0x11, 0x22}, may reach the
    // sample callback.
    other_instance.send_to("127.0.0.1", client_.port(), message(notification, {0x99}));
    server.send_to("127.0.0.1", client_.port(), message(notification, {0x11, 0x22}));
    notification.method_id = Deployment::wire_event_id(2);
    server.send_to("127.0.0.1", client_.port(), message(notification, {0x33}));
    std::unique_lock<std::mutex> lock(seen_mutex);
    ASSERT_TRUE(seen_changed.wait_for(lock, 5s, [&] { return !samples.empty(); }));
    EXPECT_EQ(samples, (std::vector<Payload>{{0x11, 0x22}}));
    // Only the initial pending state is reported; receiving a sample does not change the
    // subscription state.
    EXPECT_EQ(states, std::vector<ac::com::Subscription_state>{
                          ac::com::Subscription_state::subscription_pending});
}

}  // namespace
}  // namespace qiva::someip::testing
