// Service discovery without sockets: takes datagrams and the time, and gives back datagrams
// through a sink and calls through Sd_events. One object serves both sides of the protocol,
// because they share the session counters and what a reboot of a peer invalidates.
//
// Not thread-safe except where marked: the socket shell calls it from its I/O thread only.
// Each call that changes state runs every timer that is due, sends what it decided, and then
// makes the calls into Sd_events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "platform/someip/sd/deferred_calls.h"
#include "platform/someip/sd/outbox.h"
#include "platform/someip/sd/reboot_detector.h"
#include "platform/someip/sd/sd_client.h"
#include "platform/someip/sd/sd_events.h"
#include "platform/someip/sd/sd_log.h"
#include "platform/someip/sd/sd_server.h"
#include "platform/someip/sd/sd_settings.h"

namespace qiva::someip::sd {

class Sd_engine {
public:
    Sd_engine(const Sd_settings& settings, Sd_events& events, Datagram_sink& sink,
              std::uint32_t random_seed);

    // Multicast turned out to be unavailable: carry on with the unicast peers alone.
    void set_multicast(bool multicast);

    void offer(Time now, const Offered_instance& instance);
    void stop_offer(Time now, std::uint16_t service, std::uint16_t instance);
    void stop_all(Time now);

    void find(Time now, std::uint16_t service, std::uint16_t instance);
    void subscribe(Time now, std::uint16_t service, std::uint16_t instance,
                   std::uint16_t eventgroup, const Endpoint& local_udp,
                   const std::optional<Endpoint>& local_tcp);
    void unsubscribe(Time now, std::uint16_t service, std::uint16_t instance,
                     std::uint16_t eventgroup);

    void receive(Time now, const asio::ip::address_v4& from, Channel channel,
                 const std::uint8_t* data, std::size_t size);
    // Runs the timers that are due.
    void advance(Time now);
    std::optional<Time> next_deadline() const;

    // Thread-safe.
    std::vector<Endpoint> subscribers(std::uint16_t service, std::uint16_t instance,
                                      std::uint16_t eventgroup) const;
    std::vector<Remote_offer> offers(std::uint16_t service, std::uint16_t instance) const;

private:
    void handle(Time now, const asio::ip::address_v4& from, const Sd_message& message,
                std::size_t index);
    Entry_endpoints endpoints_of(Time now, const asio::ip::address_v4& from,
                                 const Sd_message& message, std::size_t index);
    void finish(Time now);

    Sd_settings settings_;
    Sd_events& events_;
    Input_log log_;
    Outbox outbox_;
    Deferred_calls calls_;
    Reboot_detector reboots_;
    Sd_server server_;
    Sd_client client_;
};

}  // namespace qiva::someip::sd
