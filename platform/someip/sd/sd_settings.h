// What service discovery needs to know about this process and its network, and the timing
// and bounds of the protocol. Addresses come from the platform's QIVA_PLATFORM_* variables;
// timing and bounds are fixed defaults that tests may shorten.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/address_v4.hpp>

namespace qiva::someip::sd {

struct Sd_timing {
    // An offer waits a random time in [min, max] first, so that participants starting
    // together do not send in step; then it is repeated with doubling gaps, then cyclic.
    std::chrono::milliseconds initial_delay_min{0};
    std::chrono::milliseconds initial_delay_max{10};
    std::chrono::milliseconds repetition_base_delay{10};
    unsigned repetitions_max = 3;
    std::chrono::milliseconds cyclic_offer_delay{1000};
    std::uint32_t offer_ttl = 3;         // seconds
    std::uint32_t subscription_ttl = 3;  // seconds; renewed with every offer seen
};

struct Sd_limits {
    std::size_t max_subscriptions = 256;  // subscriptions this side serves
    std::size_t max_offers = 256;         // remote offers remembered
    std::size_t max_entries_per_message = 64;
    std::size_t max_senders = 256;  // peers whose sessions are tracked
};

struct Sd_settings {
    asio::ip::address_v4 unicast = asio::ip::address_v4::loopback();
    bool multicast = true;
    std::vector<asio::ip::address_v4> peers;
    Sd_timing timing;
    Sd_limits limits;
};

// Reads QIVA_PLATFORM_ADDRESS, QIVA_PLATFORM_SD_MULTICAST and QIVA_PLATFORM_SD_PEERS through
// lookup (a missing variable is nullopt). Throws std::runtime_error with one line naming the
// variable and the value when a value is not understood.
using Environment_lookup = std::function<std::optional<std::string>(const char* name)>;
Sd_settings sd_settings_from(const Environment_lookup& lookup);
Sd_settings sd_settings_from_environment();

}  // namespace qiva::someip::sd
