/*
 * Tests the session counter that stamps outgoing SD messages and the reboot detector that judges
 * incoming ones. A counter starts at 1 with the reboot flag set and clears the flag only when it
 * wraps from 0xFFFF back to 1. Multicast and each unicast peer count on their own. The detector
 * keeps state per sender and channel, judges each observation as first contact, same run or
 * rebooted, and refuses new senders beyond its capacity until one is forgotten.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/someip/sd/reboot_detector.h"
#include "platform/someip/sd/session_counter.h"
#include "tests/support/case_name.h"

namespace {

using namespace qiva::someip::sd;
using Verdict = Reboot_detector::Verdict;

const auto peer_a = asio::ip::make_address_v4("127.0.0.2");
const auto peer_b = asio::ip::make_address_v4("127.0.0.3");

TEST(SdSessionCounter, CountsFromOneAndLeavesTheRebootPhaseOnlyAtTheWrap) {
    Session_counter counter;
    const Session_stamp first = counter.take();
    EXPECT_EQ(first.session, 1);
    EXPECT_TRUE(first.reboot);
    // Takes sessions 2 through 0xFFFE, so the next take is the last before the wrap.
    for (int i = 2; i < 0xFFFF; ++i) {
        counter.take();
    }
    const Session_stamp last = counter.take();
    EXPECT_EQ(last.session, 0xFFFF);
    EXPECT_TRUE(last.reboot);
    // The wrap restarts at 1, never 0, and from then on the reboot flag stays off.
    const Session_stamp wrapped = counter.take();
    EXPECT_EQ(wrapped.session, 1);
    EXPECT_FALSE(wrapped.reboot);
}

// Each destination's counter starts at 1 on its first take and is not advanced by takes for other
// destinations.
TEST(SdSessionCounter, KeepsMulticastAndEachPeerApart) {
    Session_counters counters;
    EXPECT_EQ(counters.take_multicast().session, 1);
    EXPECT_EQ(counters.take_multicast().session, 2);
    EXPECT_EQ(counters.take_unicast(peer_a).session, 1);
    EXPECT_EQ(counters.take_unicast(peer_b).session, 1);
    EXPECT_EQ(counters.take_unicast(peer_a).session, 2);
}

struct Observation {
    asio::ip::address_v4 sender;
    Channel channel;
    std::uint16_t session;
    bool reboot_flag;
    Verdict expected;
};

struct Reboot_case {
    const char* name;
    std::vector<Observation> observations;
};

// A session at or below the last one seen while the flag is set counts as a reboot, as does the
// flag turning back on after it was off. Going from 0xFFFE to 1 with the flag off is a wrap within
// the same run. After a reboot seen on multicast, the sender's unicast state starts again from
// first contact.
const Reboot_case reboot_cases[] = {
    {"CountingOnIsOneRun",
     {{peer_a, Channel::multicast, 1, true, Verdict::first_contact},
      {peer_a, Channel::multicast, 2, true, Verdict::same_run},
      {peer_a, Channel::multicast, 9, true, Verdict::same_run}}},
    {"SessionGoesBackWithFlag",
     {{peer_a, Channel::multicast, 5, true, Verdict::first_contact},
      {peer_a, Channel::multicast, 1, true, Verdict::rebooted}}},
    {"SameSessionAgainWithFlag",
     {{peer_a, Channel::multicast, 5, true, Verdict::first_contact},
      {peer_a, Channel::multicast, 5, true, Verdict::rebooted}}},
    {"FlagTurnsOnAgain",
     {{peer_a, Channel::multicast, 0xFFFF, true, Verdict::first_contact},
      {peer_a, Channel::multicast, 1, false, Verdict::same_run},
      {peer_a, Channel::multicast, 2, false, Verdict::same_run},
      {peer_a, Channel::multicast, 3, true, Verdict::rebooted}}},
    {"WrapWithoutFlagIsOneRun",
     {{peer_a, Channel::multicast, 0xFFFE, false, Verdict::first_contact},
      {peer_a, Channel::multicast, 1, false, Verdict::same_run}}},
    {"ChannelsCountApart",
     {{peer_a, Channel::multicast, 40, true, Verdict::first_contact},
      {peer_a, Channel::unicast, 1, true, Verdict::first_contact},
      {peer_a, Channel::unicast, 2, true, Verdict::same_run},
      {peer_a, Channel::multicast, 41, true, Verdict::same_run}}},
    {"SendersCountApart",
     {{peer_a, Channel::multicast, 40, true, Verdict::first_contact},
      {peer_b, Channel::multicast, 1, true, Verdict::first_contact},
      {peer_a, Channel::multicast, 41, true, Verdict::same_run}}},
    // After a reboot seen on one channel, the other channel's old count must not report the
    // same reboot a second time.
    {"RebootSeenOnceAcrossChannels",
     {{peer_a, Channel::multicast, 40, true, Verdict::first_contact},
      {peer_a, Channel::unicast, 30, true, Verdict::first_contact},
      {peer_a, Channel::multicast, 1, true, Verdict::rebooted},
      {peer_a, Channel::unicast, 1, true, Verdict::first_contact},
      {peer_a, Channel::unicast, 2, true, Verdict::same_run}}},
};

class SdReboot : public ::testing::TestWithParam<Reboot_case> {};

TEST_P(SdReboot, FollowsSessionsAndFlags) {
    // 16 senders leaves room for every sender in the cases.
    Reboot_detector detector(16);
    int step = 0;
    for (const Observation& o : GetParam().observations) {
        EXPECT_EQ(detector.observe(o.sender, o.channel, o.session, o.reboot_flag), o.expected)
            << "step " << step;
        ++step;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdReboot, ::testing::ValuesIn(reboot_cases),
                         qiva::testing::Case_name{});

TEST(SdReboot, TracksABoundedNumberOfSenders) {
    // Capacity 1 counts senders, not channels: peer_a's second channel still fits, but peer_b is
    // refused until forget frees the slot.
    Reboot_detector detector(1);
    EXPECT_EQ(detector.observe(peer_a, Channel::multicast, 1, true), Verdict::first_contact);
    EXPECT_EQ(detector.observe(peer_a, Channel::unicast, 1, true), Verdict::first_contact);
    EXPECT_EQ(detector.observe(peer_b, Channel::multicast, 1, true), Verdict::refused);
    detector.forget(peer_a);
    EXPECT_EQ(detector.observe(peer_b, Channel::multicast, 1, true), Verdict::first_contact);
}

}  // namespace
