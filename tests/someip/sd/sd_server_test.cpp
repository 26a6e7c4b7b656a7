// The offering side of the protocol engine, driven by a fake clock and fake peers.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log_capture.h"
#include "tests/someip/sd/sd_engine_fixture.h"
#include "tests/support/case_name.h"

namespace {

using namespace qiva::someip::sd;
using namespace qiva::someip::sd::testing;
using qiva::someip::Endpoint;
using qiva::someip::Protocol;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The engine, the fake clock now_ and start_, the recording sink_ and events_, and helpers such as
// run_until, receive and sent_entries all come from Sd_engine_test.
class SdServerTest : public Sd_engine_test {};

// Entries are described as type, service.instance, TTL and endpoints. Both instances are offered
// on the same TCP and UDP endpoints.
const std::string offer_4301 = "0x01 0x4301.1 ttl 3 127.0.0.2:30501/tcp 127.0.0.2:30501/udp";
const std::string offer_4302 = "0x01 0x4302.1 ttl 3 127.0.0.2:30501/tcp 127.0.0.2:30501/udp";

// With the fixture's settings the trace is: a 5 ms initial wait, repetitions after gaps of 10, 20
// and 40 ms (15, 35, 75), then one message every 1000 ms (1075, 2075). Each multicast message
// takes the next session, 1 to 6.
TEST_F(SdServerTest, OffersAfterTheInitialWaitThenInABurstThenEverySecond) {
    engine().offer(now_, offered(0x4301));
    const std::vector<Seen> seen = run_until(2100);
    std::vector<long> times;
    for (const Seen& s : seen) {
        times.push_back(s.at_ms);
        EXPECT_EQ(s.destination, "multicast");
        // 0xC0 is the reboot and unicast flags, as in the reference bytes of the message tests.
        EXPECT_EQ(s.flags, 0xC0);
        EXPECT_THAT(s.entries, ElementsAre(offer_4301));
    }
    EXPECT_THAT(times, ElementsAre(5, 15, 35, 75, 1075, 2075));
    ASSERT_EQ(seen.size(), 6U);
    EXPECT_EQ(seen[0].session, 1);
    EXPECT_EQ(seen[5].session, 6);
}

TEST_F(SdServerTest, InstancesShareTheCyclicMessageAndTheirOptions) {
    engine().offer(now_, offered(0x4301));
    run_until(500);
    // The second instance is offered at 500 ms. By the cyclic message at 1075 ms both instances
    // are in the same message.
    engine().offer(now_, offered(0x4302));
    const std::vector<Seen> seen = run_until(1100);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().at_ms, 1075);
    EXPECT_THAT(seen.back().entries, ElementsAre(offer_4301, offer_4302));
    // Both entries point at the same two options rather than at a pair each.
    EXPECT_EQ(seen.back().options, 2U);  // one pair of endpoint options serves both
}

TEST_F(SdServerTest, ManyInstancesAreSplitIntoMessagesThatFitADatagram) {
    // Each instance gets its own port, so no option can be shared. Sixty entries with two options
    // each then need more than one datagram.
    constexpr std::uint16_t count = 60;
    for (std::uint16_t i = 0; i < count; ++i) {
        engine().offer(now_, offered(static_cast<std::uint16_t>(0x5000 + i), 1,
                                     static_cast<std::uint16_t>(31000 + i)));
    }
    run_until(1074);
    now_ = start_ + milliseconds(1075);  // the first cyclic message, by hand to keep its sends
    engine().advance(now_);
    std::vector<std::string> entries;
    std::size_t messages = 0;
    for (const Sent& sent : sink_.take()) {
        ++messages;
        for (const Entry& entry : sent.message.entries) {
            ASSERT_EQ(check_entry(sent.message, entry), Entry_error::none);
            // Each entry is checked against the message it travels in, so its option runs must
            // point into that message's options.
            entries.push_back(describe_entry(sent.message, entry));
        }
    }
    EXPECT_GT(messages, 1U);  // each datagram's size is checked by the sink
    ASSERT_EQ(entries.size(), count);
    // Entries keep the order of the offer calls across the split messages.
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::string port = std::to_string(31000 + i);
        EXPECT_EQ(entries[i], "0x01 " + hex(0x5000U + i, 4) + ".1 ttl 3 127.0.0.2:" + port +
                                  "/tcp 127.0.0.2:" + port + "/udp");
    }
}

// Each peer and the multicast destination keep separate session counts. All of them start at 1 at
// 5 ms and reach 2 at 15 ms.
TEST_F(SdServerTest, CopiesGoToEveryPeerWithItsOwnSessions) {
    Sd_settings settings = test_settings();
    settings.peers = {address("127.0.0.8"), address("127.0.0.9")};
    make(settings);
    engine().offer(now_, offered(0x4301));
    const std::vector<Seen> seen = run_until(20);
    std::vector<std::string> got;
    for (const Seen& s : seen) {
        got.push_back(std::to_string(s.at_ms) + " " + s.destination + " #" +
                      std::to_string(s.session));
    }
    EXPECT_THAT(got, ElementsAre("5 multicast #1", "5 127.0.0.8 #1", "5 127.0.0.9 #1",
                                 "15 multicast #2", "15 127.0.0.8 #2", "15 127.0.0.9 #2"));
}

// 10 ms covers only the first send at 5 ms. With multicast off, that send goes only to the one
// peer.
TEST_F(SdServerTest, UnicastOnlySendsToPeersAlone) {
    Sd_settings settings = test_settings();
    settings.multicast = false;
    settings.peers = {address("127.0.0.8")};
    make(settings);
    engine().offer(now_, offered(0x4301));
    const std::vector<Seen> seen = run_until(10);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].destination, "127.0.0.8");
}

TEST_F(SdServerTest, StopOfferIsSentOnceWithTtlZeroAndOnlyForAnnouncedInstances) {
    engine().offer(now_, offered(0x4301));
    engine().offer(now_, offered(0x4302));
    // By 1100 ms both instances have been announced in the burst and the first cyclic message.
    run_until(1100);
    // The stop is sent at once, without waiting for the next cycle.
    engine().stop_offer(now_, 0x4301, 1);
    EXPECT_THAT(sent_entries(),
                ElementsAre("0x01 0x4301.1 ttl 0 127.0.0.2:30501/tcp 127.0.0.2:30501/udp"));
    // The cyclic message at 2075 ms carries only the instance still offered.
    const std::vector<Seen> seen = run_until(2100);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_THAT(seen[0].entries, ElementsAre(offer_4302));

    engine().offer(now_, offered(0x4303));
    engine().stop_offer(now_, 0x4303, 1);  // still in its initial wait: nobody heard of it
    EXPECT_THAT(sent_entries(), IsEmpty());

    // Answering a find announces an instance as well, initial wait or not.
    engine().offer(now_, offered(0x4348));
    Remote_peer finder("127.0.0.3");
    receive(finder, Channel::multicast, {find_entry(0x4348, 1)});
    // The find is answered at once with an offer, so 0x4348 counts as announced.
    EXPECT_EQ(sent_entries().size(), 1U);
    engine().stop_offer(now_, 0x4348, 1);
    EXPECT_THAT(sent_entries(),
                ElementsAre("0x01 0x4348.1 ttl 0 127.0.0.2:30501/tcp 127.0.0.2:30501/udp"));
    // Only 0x4302 is still offered and announced at this point, so it is the only stop sent.
    engine().stop_all(now_);
    EXPECT_THAT(sent_entries(),
                ElementsAre("0x01 0x4302.1 ttl 0 127.0.0.2:30501/tcp 127.0.0.2:30501/udp"));
    // With nothing offered, no timer is left to wait for.
    EXPECT_EQ(engine().next_deadline(), std::nullopt);
}

// 0xFFFF as service or instance, 0xFF as major and 0xFFFFFFFF as minor match any value. flags is
// the find message's flags. An empty answer means no reply is sent.
struct Find_case {
    const char* name;
    std::uint16_t service;
    std::uint16_t instance;
    std::uint8_t major;
    std::uint32_t minor;
    std::uint8_t flags;
    std::vector<std::string> answer;
};

const Find_case find_cases[] = {
    {"Exact", 0x4301, 1, 0xFF, 0xFFFFFFFF, flag_unicast, {offer_4301}},
    {"AnyInstance", 0x4301, 0xFFFF, 0xFF, 0xFFFFFFFF, flag_unicast, {offer_4301}},
    {"AnyService", 0xFFFF, 0xFFFF, 0xFF, 0xFFFFFFFF, flag_unicast, {offer_4301, offer_4302}},
    {"ExactVersion", 0x4301, 1, 1, 0, flag_unicast, {offer_4301}},
    {"OtherMajor", 0x4301, 1, 2, 0xFFFFFFFF, flag_unicast, {}},
    {"OtherMinor", 0x4301, 1, 0xFF, 5, flag_unicast, {}},
    {"OtherInstance", 0x4301, 2, 0xFF, 0xFFFFFFFF, flag_unicast, {}},
    {"UnknownService", 0x4999, 0xFFFF, 0xFF, 0xFFFFFFFF, flag_unicast, {}},
    {"FinderWithoutUnicast", 0x4301, 1, 0xFF, 0xFFFFFFFF, 0x00, {}},
};

class SdFind : public Sd_engine_test, public ::testing::WithParamInterface<Find_case> {};

TEST_P(SdFind, IsAnsweredByUnicastOfferToTheFinder) {
    engine().offer(now_, offered(0x4301));
    engine().offer(now_, offered(0x4302));
    // Waiting 100 ms lets the offer burst finish, so the only entries sent afterwards are the
    // answer.
    run_until(100);
    Remote_peer finder("127.0.0.3");
    Entry find = find_entry(GetParam().service, GetParam().instance);
    find.major = GetParam().major;
    find.minor = GetParam().minor;
    receive(finder, Channel::multicast, {find}, {}, GetParam().flags);
    std::string destination;
    const std::vector<std::string> answer = sent_entries(&destination);
    EXPECT_EQ(answer, GetParam().answer);
    // The destination is compared only when something was sent.
    if (!answer.empty()) {
        EXPECT_EQ(destination, "127.0.0.3");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdFind, ::testing::ValuesIn(find_cases),
                         qiva::testing::Case_name{});

// answer is the single reply entry: an acknowledgement with TTL 3 or a refusal with TTL 0. calls
// are the expected events and subscribers the endpoints left recorded. With both UDP and TCP
// options, only the UDP endpoint is expected to be recorded.
struct Subscribe_case {
    const char* name;
    std::uint16_t instance;
    std::uint8_t major;
    std::uint16_t eventgroup;
    std::uint8_t counter;
    std::vector<Option> options;
    std::string answer;
    std::vector<std::string> calls;
    std::vector<Endpoint> subscribers;
};

// Port 0 makes the option fail ipv4_endpoint with port_zero, so the subscription has no usable
// endpoint.
Option bad_port_option() {
    return ipv4_endpoint_option({address("127.0.0.3"), 0, Protocol::udp});
}

const Subscribe_case subscribe_cases[] = {
    {"UdpAndTcp",
     1,
     1,
     2,
     0,
     {ipv4_endpoint_option(subscriber_udp), ipv4_endpoint_option(subscriber_tcp)},
     "0x07 0x4302.1 ttl 3 eventgroup 2 counter 0",
     {"subscriber_added 0x4302.1.2 127.0.0.3:40000/udp"},
     {subscriber_udp}},
    {"TcpOnly",
     1,
     1,
     2,
     0,
     {ipv4_endpoint_option(subscriber_tcp)},
     "0x07 0x4302.1 ttl 3 eventgroup 2 counter 0",
     {"subscriber_added 0x4302.1.2 127.0.0.3:40001/tcp"},
     {subscriber_tcp}},
    {"CounterIsCopied",
     1,
     0xFF,
     1,
     5,
     {ipv4_endpoint_option(subscriber_udp)},
     "0x07 0x4302.1 ttl 3 eventgroup 1 counter 5",
     {"subscriber_added 0x4302.1.1 127.0.0.3:40000/udp"},
     {subscriber_udp}},
    {"UnknownEventgroup",
     1,
     1,
     7,
     0,
     {ipv4_endpoint_option(subscriber_udp)},
     "0x07 0x4302.1 ttl 0 eventgroup 7 counter 0",
     {},
     {}},
    {"InstanceNotOffered",
     2,
     1,
     2,
     0,
     {ipv4_endpoint_option(subscriber_udp)},
     "0x07 0x4302.2 ttl 0 eventgroup 2 counter 0",
     {},
     {}},
    {"OtherMajor",
     1,
     2,
     2,
     0,
     {ipv4_endpoint_option(subscriber_udp)},
     "0x07 0x4302.1 ttl 0 eventgroup 2 counter 0",
     {},
     {}},
    {"NoEndpointOption", 1, 1, 2, 0, {}, "0x07 0x4302.1 ttl 0 eventgroup 2 counter 0", {}, {}},
    {"OnlyAnUnusableEndpoint",
     1,
     1,
     2,
     0,
     {bad_port_option()},
     "0x07 0x4302.1 ttl 0 eventgroup 2 counter 0",
     {},
     {}},
};

class SdSubscribe : public Sd_engine_test, public ::testing::WithParamInterface<Subscribe_case> {};

TEST_P(SdSubscribe, IsAcknowledgedOrRefused) {
    engine().offer(now_, offered(0x4302));
    run_until(100);
    Remote_peer subscriber("127.0.0.3");
    const Subscribe_case& c = GetParam();
    Entry entry =
        eventgroup_entry(Entry_type::subscribe_eventgroup, 0x4302, c.instance, c.eventgroup, 3,
                         {0, static_cast<std::uint8_t>(c.options.size())});
    entry.major = c.major;
    entry.counter = c.counter;
    receive(subscriber, Channel::unicast, {entry}, c.options);
    std::string destination;
    EXPECT_THAT(sent_entries(&destination), ElementsAre(c.answer));
    // A refusal is also sent back to the subscriber, so the destination is checked in every case.
    EXPECT_EQ(destination, "127.0.0.3");
    EXPECT_EQ(events_.take(), c.calls);
    EXPECT_EQ(engine().subscribers(0x4302, c.instance, c.eventgroup), c.subscribers);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdSubscribe, ::testing::ValuesIn(subscribe_cases),
                         qiva::testing::Case_name{});

class SdSubscriptionLifetime : public Sd_engine_test {
protected:
    // Lets the offer burst finish and discards its sends, so each test sees only the traffic it
    // causes.
    void SetUp() override {
        engine().offer(now_, offered(0x4302));
        run_until(100);
        sink_.take();
    }
    // The single option sits at index 0, which matches the run {0, 1}.
    void subscribe(Remote_peer& peer, std::uint32_t ttl = 3, Endpoint endpoint = subscriber_udp) {
        receive(peer, Channel::unicast,
                {eventgroup_entry(Entry_type::subscribe_eventgroup, 0x4302, 1, 2, ttl, {0, 1})},
                {ipv4_endpoint_option(endpoint)});
    }
    std::vector<Endpoint> subscribers() { return engine().subscribers(0x4302, 1, 2); }

    Remote_peer peer_{"127.0.0.3"};
};

TEST_F(SdSubscriptionLifetime, RenewalKeepsItWithoutANewSubscriberCall) {
    // The first subscription arrives at 100 ms and raises exactly one event.
    subscribe(peer_);
    EXPECT_EQ(events_.take().size(), 1U);
    run_until(2100);
    subscribe(peer_);
    // A renewal from the same endpoint raises no second subscriber_added.
    EXPECT_THAT(events_.take(), IsEmpty());
    run_until(5000);
    EXPECT_THAT(subscribers(), ElementsAre(subscriber_udp));
    run_until(5100);  // renewed at 2.1 s with TTL 3
    EXPECT_THAT(subscribers(), IsEmpty());
}

TEST_F(SdSubscriptionLifetime, NewEndpointsInARenewalCountAsANewSubscriber) {
    subscribe(peer_);
    events_.take();
    const Endpoint moved{address("127.0.0.3"), 40100, Protocol::udp};
    // The same peer, now on port 40100, is reported as added again and replaces the old endpoint
    // in the list.
    subscribe(peer_, 3, moved);
    EXPECT_THAT(events_.take(), ElementsAre("subscriber_added 0x4302.1.2 127.0.0.3:40100/udp"));
    EXPECT_THAT(subscribers(), ElementsAre(moved));
}

TEST_F(SdSubscriptionLifetime, StopSubscribeEndsItAtOnce) {
    subscribe(peer_);
    // TTL 0 is a stop subscribe, which removes the subscriber without waiting for expiry.
    subscribe(peer_, 0);
    EXPECT_THAT(subscribers(), IsEmpty());
}

TEST_F(SdSubscriptionLifetime, MaximumTtlNeverExpires) {
    subscribe(peer_, ttl_max);
    // After 60 s a TTL of 3 would long have expired, but ttl_max does not.
    run_until(60000);
    EXPECT_THAT(subscribers(), ElementsAre(subscriber_udp));
}

TEST_F(SdSubscriptionLifetime, EndsWhenTheSubscriberReboots) {
    subscribe(peer_, ttl_max);
    peer_.reboot();
    receive(peer_, Channel::unicast, {find_entry(0x4999, 1)});  // any message shows it
    EXPECT_THAT(subscribers(), IsEmpty());
}

TEST_F(SdSubscriptionLifetime, EndsWithTheOffer) {
    subscribe(peer_);
    engine().stop_offer(now_, 0x4302, 1);
    EXPECT_THAT(subscribers(), IsEmpty());
}

// Builds its own engine rather than using the fixture, so it can set the subscription limit to 1.
// Time{} is the starting point, and 100 ms takes it past the offer burst.
TEST(SdSubscriptionLimit, RefusesBeyondTheLimitWithALogLine) {
    ara::log::Log_capture capture;
    Recording_sink sink;
    Recording_events events;
    Sd_settings settings = test_settings();
    settings.limits.max_subscriptions = 1;
    Sd_engine engine(settings, events, sink, 1);
    Time now{};
    engine.offer(now, offered(0x4302));
    now += milliseconds(100);
    engine.advance(now);
    sink.take();
    for (const char* subscriber : {"127.0.0.3", "127.0.0.4"}) {
        Remote_peer peer(subscriber);
        const Bytes bytes = peer.message(
            Channel::unicast,
            {eventgroup_entry(Entry_type::subscribe_eventgroup, 0x4302, 1, 2, 3, {0, 1})},
            {ipv4_endpoint_option({peer.address_v4(), 40000, Protocol::udp})});
        // The first peer fills the only slot. The second is refused with TTL 0 sent back to it,
        // and a log line is written.
        engine.receive(now, peer.address_v4(), Channel::unicast, bytes.data(), bytes.size());
    }
    const std::vector<Sent> sent = sink.take();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].message.entries.at(0).ttl, 3U);
    EXPECT_EQ(sent[1].message.entries.at(0).ttl, 0U);
    EXPECT_EQ(sent[1].datagram.destination, address("127.0.0.4"));
    EXPECT_EQ(engine.subscribers(0x4302, 1, 2).size(), 1U);
    EXPECT_TRUE(capture.contains("the limit of 1 subscriptions is reached"));
}

}  // namespace
