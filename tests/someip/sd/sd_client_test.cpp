// The consuming side of the protocol engine: the offer table, finds and wanted
// subscriptions, driven by a fake clock and fake servers.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log_capture.h"
#include "tests/someip/sd/sd_engine_fixture.h"

namespace {

using namespace qiva::someip::sd;
using namespace qiva::someip::sd::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const auto server_address = address("127.0.0.5");
const Endpoint server_tcp{server_address, 30501, Protocol::tcp};
const Endpoint server_udp{server_address, 30501, Protocol::udp};
const Endpoint local_udp{own, 41000, Protocol::udp};
const Endpoint local_tcp{own, 41001, Protocol::tcp};

class SdClientTest : public Sd_engine_test {
protected:
    // An offer (or, with TTL 0, a stop) of service/1 with the server's two endpoints.
    void offer_from(Remote_peer& server, std::uint16_t service, std::uint32_t ttl = 3,
                    std::uint16_t port = 30501) {
        receive(server, Channel::multicast,
                {service_entry(Entry_type::offer_service, service, 1, ttl, {0, 2})},
                {ipv4_endpoint_option({server.address_v4(), port, Protocol::tcp}),
                 ipv4_endpoint_option({server.address_v4(), port, Protocol::udp})});
    }
    void answer_from(Remote_peer& server, std::uint16_t eventgroup, std::uint32_t ttl) {
        receive(
            server, Channel::unicast,
            {eventgroup_entry(Entry_type::subscribe_eventgroup_ack, 0x4302, 1, eventgroup, ttl)});
    }
    std::vector<Remote_offer> offers(std::uint16_t service) {
        return engine().offers(service, any_instance);
    }

    Remote_peer server_{"127.0.0.5"};
};

const std::string subscribe_4302_2 =
    "0x06 0x4302.1 ttl 3 127.0.0.2:41000/udp 127.0.0.2:41001/tcp eventgroup 2 counter 0";
const std::string stop_subscribe_4302_2 =
    "0x06 0x4302.1 ttl 0 127.0.0.2:41000/udp 127.0.0.2:41001/tcp eventgroup 2 counter 0";

TEST_F(SdClientTest, LearnsAnOfferAndForgetsItWhenItsTtlRunsOut) {
    offer_from(server_, 0x4301);
    EXPECT_THAT(events_.take(), ElementsAre("offers_changed 0x4301"));
    const Remote_offer expected{0x4301, 1, 1, 0, server_tcp, server_udp};
    EXPECT_THAT(offers(0x4301), ElementsAre(expected));
    EXPECT_THAT(engine().offers(0x4301, 1), ElementsAre(expected));
    EXPECT_THAT(engine().offers(0x4301, 2), IsEmpty());

    run_until(1000);
    offer_from(server_, 0x4301);  // a renewal changes nothing the transport sees
    EXPECT_THAT(events_.take(), IsEmpty());
    run_until(3999);
    EXPECT_EQ(offers(0x4301).size(), 1U);
    run_until(4000);
    EXPECT_THAT(offers(0x4301), IsEmpty());
    EXPECT_THAT(events_.take(), ElementsAre("offers_changed 0x4301"));
}

TEST_F(SdClientTest, OtherEndpointsInAnOfferAreAChange) {
    offer_from(server_, 0x4301);
    events_.take();
    offer_from(server_, 0x4301, 3, 30600);
    EXPECT_THAT(events_.take(), ElementsAre("offers_changed 0x4301"));
    EXPECT_EQ(offers(0x4301).at(0).tcp->port, 30600);
}

TEST_F(SdClientTest, StopOfferCountsOnlyFromTheOfferingAddress) {
    offer_from(server_, 0x4301);
    events_.take();
    Remote_peer stranger("127.0.0.6");
    offer_from(stranger, 0x4301, 0);
    EXPECT_EQ(offers(0x4301).size(), 1U);
    offer_from(server_, 0x4301, 0);
    EXPECT_THAT(offers(0x4301), IsEmpty());
    EXPECT_THAT(events_.take(), ElementsAre("offers_changed 0x4301"));
}

TEST_F(SdClientTest, RebootOfTheServerDropsItsOffersBeforeTheNewOnesCount) {
    offer_from(server_, 0x4301);
    offer_from(server_, 0x4303);
    events_.take();
    server_.reboot();
    receive(server_, Channel::multicast, {find_entry(0x4999, 1)});
    EXPECT_THAT(offers(0x4301), IsEmpty());
    EXPECT_THAT(offers(0x4303), IsEmpty());
    EXPECT_THAT(events_.take(), ElementsAre("offers_changed 0x4301", "offers_changed 0x4303"));
}

TEST_F(SdClientTest, OfferWithoutUsableEndpointIsIgnoredWithALogLine) {
    ara::log::Log_capture capture;
    receive(server_, Channel::multicast,
            {service_entry(Entry_type::offer_service, 0x4301, 1, 3, {0, 1})},
            {ipv4_endpoint_option({server_address, 0, Protocol::udp})});
    EXPECT_THAT(offers(0x4301), IsEmpty());
    EXPECT_TRUE(capture.contains("no usable endpoint option"));
    EXPECT_TRUE(capture.contains("port is 0"));
}

TEST_F(SdClientTest, OfferTableIsBounded) {
    ara::log::Log_capture capture;
    Sd_settings settings = test_settings();
    settings.limits.max_offers = 1;
    make(settings);
    offer_from(server_, 0x4301);
    offer_from(server_, 0x4303);
    EXPECT_EQ(offers(0x4301).size(), 1U);
    EXPECT_THAT(offers(0x4303), IsEmpty());
    EXPECT_TRUE(capture.contains("the limit of 1 remembered offers is reached"));
}

TEST_F(SdClientTest, FindIsSentAtOnceAndRepeatedUntilAnOfferArrives) {
    engine().find(now_, 0x4301, any_instance);
    const std::vector<Seen> first = run_until(20);
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(first[0].at_ms, 0);
    EXPECT_EQ(first[0].destination, "multicast");
    EXPECT_EQ(first[0].flags, 0xC0);
    EXPECT_THAT(first[0].entries, ElementsAre("0x00 0x4301.65535 ttl 3"));
    EXPECT_EQ(first[1].at_ms, 10);
    offer_from(server_, 0x4301);
    EXPECT_THAT(run_until(5000), IsEmpty());

    engine().find(now_, 0x4999, 1);  // never offered: a few repetitions, then quiet
    std::vector<long> times;
    for (const Seen& s : run_until(10000)) {
        times.push_back(s.at_ms - 5000);
    }
    EXPECT_THAT(times, ElementsAre(0, 10, 30, 70));
}

TEST_F(SdClientTest, SubscriptionFollowsTheOffersOfItsInstance) {
    engine().subscribe(now_, 0x4302, 1, 2, local_udp, local_tcp);
    EXPECT_THAT(sent_entries(), IsEmpty());  // nobody to ask yet

    // The first request is a new subscription even to a server that still counts this one.
    offer_from(server_, 0x4302);
    std::string destination;
    EXPECT_THAT(sent_entries(&destination), ElementsAre(stop_subscribe_4302_2, subscribe_4302_2));
    EXPECT_EQ(destination, "127.0.0.5");
    answer_from(server_, 2, 3);
    EXPECT_THAT(events_.take(),
                ElementsAre("offers_changed 0x4302", "subscription_state 0x4302.1.2 acknowledged"));

    run_until(1000);
    offer_from(server_, 0x4302);  // renewed with every offer
    EXPECT_THAT(sent_entries(), ElementsAre(subscribe_4302_2));
    answer_from(server_, 2, 3);
    EXPECT_THAT(events_.take(), IsEmpty());

    offer_from(server_, 0x4302, 0);
    EXPECT_THAT(events_.take(), ElementsAre("offers_changed 0x4302",
                                            "subscription_state 0x4302.1.2 not acknowledged"));
    offer_from(server_, 0x4302);  // a new offer: subscribed anew
    EXPECT_THAT(sent_entries(), ElementsAre(stop_subscribe_4302_2, subscribe_4302_2));
}

TEST_F(SdClientTest, SubscriptionIsSentAgainAfterTheServerRebooted) {
    engine().subscribe(now_, 0x4302, 1, 2, local_udp, local_tcp);
    offer_from(server_, 0x4302);
    answer_from(server_, 2, 3);
    events_.take();
    sink_.take();

    server_.reboot();
    offer_from(server_, 0x4302);
    EXPECT_THAT(sent_entries(), ElementsAre(stop_subscribe_4302_2, subscribe_4302_2));
    EXPECT_THAT(events_.take(), ElementsAre("offers_changed 0x4302",
                                            "subscription_state 0x4302.1.2 not acknowledged"));
    answer_from(server_, 2, 3);
    EXPECT_THAT(events_.take(), ElementsAre("subscription_state 0x4302.1.2 acknowledged"));
}

TEST_F(SdClientTest, NackIsReportedOnceAndAnAckLaterStillCounts) {
    engine().subscribe(now_, 0x4302, 1, 2, local_udp, std::nullopt);
    offer_from(server_, 0x4302);
    events_.take();
    answer_from(server_, 2, 0);
    answer_from(server_, 2, 0);
    EXPECT_THAT(events_.take(), ElementsAre("subscription_state 0x4302.1.2 not acknowledged"));
    answer_from(server_, 2, 3);
    EXPECT_THAT(events_.take(), ElementsAre("subscription_state 0x4302.1.2 acknowledged"));
}

TEST_F(SdClientTest, AcknowledgementLapsesWhenNotRenewed) {
    engine().subscribe(now_, 0x4302, 1, 2, local_udp, std::nullopt);
    offer_from(server_, 0x4302, ttl_max);
    answer_from(server_, 2, 3);
    events_.take();
    run_until(3000);
    EXPECT_THAT(events_.take(), ElementsAre("subscription_state 0x4302.1.2 not acknowledged"));
}

TEST_F(SdClientTest, AnswersFromOtherAddressesOrForUnwantedGroupsAreIgnored) {
    engine().subscribe(now_, 0x4302, 1, 2, local_udp, std::nullopt);
    offer_from(server_, 0x4302);
    events_.take();
    Remote_peer stranger("127.0.0.6");
    answer_from(stranger, 2, 3);
    answer_from(server_, 1, 3);
    EXPECT_THAT(events_.take(), IsEmpty());
}

TEST_F(SdClientTest, UnsubscribeSendsStopSubscribeAndEndsRenewals) {
    engine().subscribe(now_, 0x4302, 1, 2, local_udp, local_tcp);
    offer_from(server_, 0x4302);
    sink_.take();
    engine().unsubscribe(now_, 0x4302, 1, 2);
    EXPECT_THAT(sent_entries(),
                ElementsAre("0x06 0x4302.1 ttl 0 127.0.0.2:41000/udp 127.0.0.2:41001/tcp "
                            "eventgroup 2 counter 0"));
    offer_from(server_, 0x4302);
    EXPECT_THAT(sent_entries(), IsEmpty());
}

class SdInput : public SdClientTest {
protected:
    ara::log::Log_capture capture_;
};

TEST_F(SdInput, BadEntriesCostOnlyThemselves) {
    Entry unknown = service_entry(Entry_type::offer_service, 0x4301, 1, 3);
    unknown.type = 0x03;
    const Entry beyond = service_entry(Entry_type::offer_service, 0x4303, 1, 3, {2, 2});
    const Entry good = service_entry(Entry_type::offer_service, 0x4348, 1, 3, {0, 2});
    Option configuration{0x01, {0x00, 0x03, 'a', '=', 'b'}};
    const Entry with_unknown_option =
        service_entry(Entry_type::offer_service, 0x430A, 1, 3, {1, 2});
    receive(server_, Channel::multicast, {unknown, beyond, good, with_unknown_option},
            {ipv4_endpoint_option(server_tcp), ipv4_endpoint_option(server_udp), configuration});
    EXPECT_THAT(offers(0x4301), IsEmpty());
    EXPECT_THAT(offers(0x4303), IsEmpty());
    EXPECT_EQ(offers(0x4348).size(), 1U);
    // The unknown option is skipped; the endpoint beside it still serves.
    ASSERT_EQ(offers(0x430A).size(), 1U);
    EXPECT_EQ(offers(0x430A).at(0).udp, server_udp);
    EXPECT_EQ(offers(0x430A).at(0).tcp, std::nullopt);
    EXPECT_TRUE(
        capture_.contains("entry 0 of a message from 127.0.0.5 (type 0x03): unknown entry type"));
    EXPECT_TRUE(
        capture_.contains("entry 1 of a message from 127.0.0.5 (type 0x01): option index or count "
                          "beyond the options array"));
    EXPECT_TRUE(capture_.contains("option of type 0x01 of entry 3"));
}

TEST_F(SdInput, EntriesBeyondTheBoundAreLeftWithALogLine) {
    Sd_settings settings = test_settings();
    settings.limits.max_entries_per_message = 2;
    make(settings);
    receive(server_, Channel::multicast,
            {service_entry(Entry_type::offer_service, 0x4301, 1, 3, {0, 1}),
             service_entry(Entry_type::offer_service, 0x4302, 1, 3, {0, 1}),
             service_entry(Entry_type::offer_service, 0x4303, 1, 3, {0, 1})},
            {ipv4_endpoint_option(server_udp)});
    EXPECT_EQ(offers(0x4302).size(), 1U);
    EXPECT_THAT(offers(0x4303), IsEmpty());
    EXPECT_TRUE(capture_.contains("has 3 entries; handling the first 2"));
}

TEST_F(SdInput, OwnMessagesAreIgnored) {
    Remote_peer self("127.0.0.2");
    offer_from(self, 0x4301);
    EXPECT_THAT(offers(0x4301), IsEmpty());
    EXPECT_THAT(capture_.texts(), IsEmpty());
}

TEST_F(SdInput, ABrokenMessageIsDroppedWholeAndTheNextOneCounts) {
    Bytes broken = server_.message(Channel::multicast,
                                   {service_entry(Entry_type::offer_service, 0x4301, 1, 3, {0, 1})},
                                   {ipv4_endpoint_option(server_udp)});
    broken.pop_back();
    broken[7] = static_cast<std::uint8_t>(broken[7] - 1);  // length field still matches
    engine().receive(now_, server_address, Channel::multicast, broken.data(), broken.size());
    EXPECT_THAT(offers(0x4301), IsEmpty());
    EXPECT_TRUE(capture_.contains(
        "ignored a message from 127.0.0.5: options array runs past the message end"));
    offer_from(server_, 0x4301);
    EXPECT_EQ(offers(0x4301).size(), 1U);
}

TEST_F(SdInput, AFloodOfBadMessagesIsLoggedWithinABudget) {
    const Bytes garbage(10, 0xAB);
    for (int i = 0; i < 1000; ++i) {
        engine().receive(now_, server_address, Channel::multicast, garbage.data(), garbage.size());
    }
    EXPECT_EQ(capture_.count("shorter than a SOME/IP header"), 20U);
    run_until(1000);
    engine().receive(now_, server_address, Channel::multicast, garbage.data(), garbage.size());
    EXPECT_TRUE(capture_.contains("980 lines about received messages suppressed"));
}

}  // namespace
