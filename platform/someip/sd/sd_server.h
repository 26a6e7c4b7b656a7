// The offering side: announces this process's instances (a random initial wait, a burst
// of repetitions with doubling gaps, then one cyclic message for all of them), answers
// finds, and keeps the subscriptions to its eventgroups until their TTL runs out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "platform/someip/sd/deferred_calls.h"
#include "platform/someip/sd/outbox.h"
#include "platform/someip/sd/sd_events.h"
#include "platform/someip/sd/sd_log.h"
#include "platform/someip/sd/sd_settings.h"

namespace qiva::someip::sd {

using Time = std::chrono::steady_clock::time_point;

// The usable endpoint options an entry referenced (the first of each protocol).
struct Entry_endpoints {
    std::optional<Endpoint> tcp;
    std::optional<Endpoint> udp;
};

class Sd_server {
public:
    Sd_server(const Sd_settings& settings, Outbox& outbox, Deferred_calls& calls, Input_log& log,
              std::uint32_t random_seed);

    void offer(Time now, const Offered_instance& instance);
    void stop_offer(std::uint16_t service, std::uint16_t instance);
    void stop_all();

    void on_find(const asio::ip::address_v4& from, const Entry& entry);
    void on_subscribe(Time now, const asio::ip::address_v4& from, const Entry& entry,
                      const Entry_endpoints& endpoints);
    // The peer rebooted: its subscriptions belong to a run that no longer exists.
    void forget_peer(const asio::ip::address_v4& peer);

    void advance(Time now);
    std::optional<Time> next_deadline() const;

    // Thread-safe.
    std::vector<Endpoint> subscribers(std::uint16_t service, std::uint16_t instance,
                                      std::uint16_t eventgroup) const;

private:
    using Key = std::pair<std::uint16_t, std::uint16_t>;  // service, instance
    enum class Phase : std::uint8_t { initial_wait, repetition, main };
    struct Offered {
        Offered_instance instance;
        std::vector<Option> options;  // its endpoint options, built once
        Phase phase = Phase::initial_wait;
        Time next_send{};
        unsigned repetitions_sent = 0;
        bool announced = false;  // some peer heard of it, by multicast or by a find's answer
    };
    struct Subscription {
        std::uint16_t service = 0;
        std::uint16_t instance = 0;
        std::uint16_t eventgroup = 0;
        std::uint8_t counter = 0;
        asio::ip::address_v4 subscriber_address;
        Endpoint endpoint;           // UDP when given, else TCP
        std::optional<Time> expiry;  // none: TTL 0xFFFFFF
    };

    void send_offer(Offered& offered, std::optional<asio::ip::address_v4> to, std::uint32_t ttl);
    void enter_main_phase(Time now, Offered& offered);
    void send_cyclic(Time now);
    void nack(const asio::ip::address_v4& from, const Entry& entry);
    void remove_subscriptions(const Key& key);
    std::optional<std::string> refusal(const Entry& entry, const Entry_endpoints& endpoints) const;

    Sd_settings settings_;
    Outbox& outbox_;
    Deferred_calls& calls_;
    Input_log& log_;
    std::minstd_rand random_;
    std::map<Key, Offered> offered_;
    std::optional<Time> cyclic_next_;

    mutable std::mutex subscriptions_mutex_;  // guards subscriptions_
    std::vector<Subscription> subscriptions_;
};

}  // namespace qiva::someip::sd
