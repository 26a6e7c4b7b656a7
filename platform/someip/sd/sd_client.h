// The consuming side: remembers the offers it hears until their TTL runs out, looks for
// services on request, and keeps the wanted subscriptions alive: each is sent when an offer
// of its instance is seen and renewed with every further offer, so it comes back by itself
// after the server restarts.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "platform/someip/sd/deferred_calls.h"
#include "platform/someip/sd/outbox.h"
#include "platform/someip/sd/sd_events.h"
#include "platform/someip/sd/sd_log.h"
#include "platform/someip/sd/sd_server.h"
#include "platform/someip/sd/sd_settings.h"

namespace qiva::someip::sd {

class Sd_client {
public:
    Sd_client(const Sd_settings& settings, Outbox& outbox, Deferred_calls& calls, Input_log& log);

    void find(Time now, std::uint16_t service, std::uint16_t instance);
    void subscribe(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                   const Endpoint& local_udp, const std::optional<Endpoint>& local_tcp);
    void unsubscribe(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup);

    void on_offer(Time now, const asio::ip::address_v4& from, const Entry& entry,
                  const Entry_endpoints& endpoints);
    void on_ack(Time now, const asio::ip::address_v4& from, const Entry& entry);
    // The peer rebooted: drop its offers (the subscriptions follow its next offer).
    void forget_peer(Time now, const asio::ip::address_v4& peer);

    void advance(Time now);
    std::optional<Time> next_deadline() const;

    // Thread-safe. instance 0xFFFF matches any.
    std::vector<Remote_offer> offers(std::uint16_t service, std::uint16_t instance) const;

private:
    using Key = std::pair<std::uint16_t, std::uint16_t>;  // service, instance
    using Group_key = std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>;
    struct Known_offer {
        Remote_offer offer;
        asio::ip::address_v4 from;
        std::optional<Time> expiry;  // none: TTL 0xFFFFFF
    };
    struct Search {
        Time next_send{};
        unsigned sent = 0;
    };
    enum class State : std::uint8_t { waiting_for_offer, requested, acknowledged, refused };
    struct Wanted {
        Endpoint udp;
        std::optional<Endpoint> tcp;
        State state = State::waiting_for_offer;
        std::optional<Time> ack_expiry;
    };

    std::optional<Known_offer> known(const Key& key) const;
    void remove_offer(Time now, const Key& key, const char* why);
    void request(const Group_key& key, Wanted& wanted, const asio::ip::address_v4& to,
                 std::uint8_t major);
    void send_subscribe(const Group_key& key, const Wanted& wanted, const asio::ip::address_v4& to,
                        std::uint8_t major, std::uint32_t ttl);
    void offer_gone(const Key& key);
    void set_state(const Group_key& key, Wanted& wanted, State state);
    bool found(const Key& search) const;

    Sd_settings settings_;
    Outbox& outbox_;
    Deferred_calls& calls_;
    Input_log& log_;
    std::map<Key, Search> searches_;
    std::map<Group_key, Wanted> wanted_;
    std::uint64_t learnings_ = 0;  // numbers the offers learnt anew

    mutable std::mutex offers_mutex_;  // guards offers_
    std::map<Key, Known_offer> offers_;
};

}  // namespace qiva::someip::sd
