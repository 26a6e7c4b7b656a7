/*
 * Checks that service-discovery settings come from platform variables through a lookup function
 * rather than the real environment. Each table row gives a fake environment and expects either a
 * unicast address, multicast switch and peer list, or the exact error text. The lookup lambda
 * answers from the row's map and returns nullopt for a name the row does not set.
 */
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/someip/sd/sd_settings.h"
#include "tests/support/case_name.h"

namespace {

using namespace qiva::someip::sd;

struct Settings_case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string unicast;
    bool multicast;
    std::vector<std::string> peers;
    std::string error;  // empty: no error
};

const Settings_case settings_cases[] = {
    {"Defaults", {}, "127.0.0.1", true, {}, ""},
    {"UnicastOnlyWithPeers",
     {{"QIVA_PLATFORM_ADDRESS", "127.0.0.2"},
      {"QIVA_PLATFORM_SD_MULTICAST", "0"},
      {"QIVA_PLATFORM_SD_PEERS", " 127.0.0.3, 127.0.0.4,,127.0.0.2,127.0.0.3"}},
     "127.0.0.2",
     false,
     {"127.0.0.3", "127.0.0.4"},
     ""},
    {"BadAddress",
     {{"QIVA_PLATFORM_ADDRESS", "127.0.0.300"}},
     "",
     true,
     {},
     "QIVA_PLATFORM_ADDRESS: '127.0.0.300' is not an IPv4 address"},
    {"BadMulticastSwitch",
     {{"QIVA_PLATFORM_SD_MULTICAST", "yes"}},
     "",
     true,
     {},
     "QIVA_PLATFORM_SD_MULTICAST: 'yes' is not 0 or 1"},
    {"BadPeer",
     {{"QIVA_PLATFORM_SD_PEERS", "127.0.0.3,host.example"}},
     "",
     true,
     {},
     "QIVA_PLATFORM_SD_PEERS: 'host.example' is not an IPv4 address"},
};

class SdSettings : public ::testing::TestWithParam<Settings_case> {};

TEST_P(SdSettings, ComeFromThePlatformVariables) {
    const Settings_case& c = GetParam();
    const auto lookup = [&c](const char* name) -> std::optional<std::string> {
        const auto found = c.environment.find(name);
        if (found == c.environment.end()) {
            return std::nullopt;
        }
        return found->second;
    };
    // A row with error text expects sd_settings_from to throw a runtime_error whose message equals
    // that text exactly. Reaching ADD_FAILURE means nothing was thrown. The early return skips the
    // value checks, which would have no settings to look at.
    if (!c.error.empty()) {
        try {
            sd_settings_from(lookup);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.error);
        }
        return;
    }
    const Sd_settings settings = sd_settings_from(lookup);
    EXPECT_EQ(settings.unicast.to_string(), c.unicast);
    EXPECT_EQ(settings.multicast, c.multicast);
    // Peers are turned into dotted text so they compare against the row's strings, order included.
    std::vector<std::string> peers;
    for (const auto& peer : settings.peers) {
        peers.push_back(peer.to_string());
    }
    EXPECT_EQ(peers, c.peers);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdSettings, ::testing::ValuesIn(settings_cases),
                         qiva::testing::Case_name{});

}  // namespace
