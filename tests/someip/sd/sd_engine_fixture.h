// A protocol engine on a fake clock with a recording sink and transport, and the helpers
// its tests share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/someip/sd/sd_engine.h"
#include "tests/someip/sd/sd_test_doubles.h"

namespace qiva::someip::sd::testing {

using qiva::someip::Endpoint;
using qiva::someip::Protocol;
using std::chrono::milliseconds;

inline const auto own = address("127.0.0.2");
inline const Endpoint subscriber_udp{address("127.0.0.3"), 40000, Protocol::udp};
inline const Endpoint subscriber_tcp{address("127.0.0.3"), 40001, Protocol::tcp};

inline Offered_instance offered(std::uint16_t service, std::uint16_t instance = 1,
                                std::uint16_t port = 30501) {
    Offered_instance o;
    o.service = service;
    o.instance = instance;
    o.tcp = {own, port, Protocol::tcp};
    o.udp = {own, port, Protocol::udp};
    o.eventgroups = {1, 2};
    return o;
}

inline Sd_settings test_settings() {
    Sd_settings settings;
    settings.unicast = own;
    settings.timing.initial_delay_min = milliseconds(5);
    settings.timing.initial_delay_max = milliseconds(5);
    return settings;
}

// What one sent message says, in a form that compares well.
struct Seen {
    long at_ms;
    std::string destination;
    std::uint16_t session;
    std::uint8_t flags;
    std::vector<std::string> entries;  // "type service.instance ttl endpoints"
    std::size_t options;
};

inline std::string describe_entry(const Sd_message& message, const Entry& entry) {
    std::string text = hex(entry.type, 2) + " " + hex(entry.service, 4) + "." +
                       std::to_string(entry.instance) + " ttl " + std::to_string(entry.ttl);
    for (const Option* option : entry_options(message, entry)) {
        Endpoint endpoint;
        text += ipv4_endpoint(*option, endpoint) == Option_error::none ? " " + endpoint.to_string()
                                                                       : " bad-option";
    }
    return text;
}

class Sd_engine_test : public ::testing::Test {
protected:
    void make(const Sd_settings& settings) {
        engine_ = std::make_unique<Sd_engine>(settings, events_, sink_, 1);
    }
    Sd_engine& engine() {
        if (!engine_) {
            make(test_settings());
        }
        return *engine_;
    }
    long elapsed_ms() const {
        return static_cast<long>(std::chrono::duration_cast<milliseconds>(now_ - start_).count());
    }
    // Follows the engine's own deadlines up to the time given, recording what it sends.
    std::vector<Seen> run_until(long end_ms) {
        std::vector<Seen> seen;
        record(seen);
        while (const auto deadline = engine().next_deadline()) {
            if (*deadline > start_ + milliseconds(end_ms)) {
                break;
            }
            now_ = std::max(now_, *deadline);
            engine().advance(now_);
            record(seen);
        }
        now_ = std::max(now_, start_ + milliseconds(end_ms));
        return seen;
    }
    void record(std::vector<Seen>& seen) {
        for (const Sent& sent : sink_.take()) {
            Seen s{elapsed_ms(),
                   sent.datagram.multicast ? "multicast" : sent.datagram.destination.to_string(),
                   sent.message.session,
                   sent.message.flags,
                   {},
                   sent.message.options.size()};
            for (const Entry& entry : sent.message.entries) {
                s.entries.push_back(describe_entry(sent.message, entry));
            }
            seen.push_back(s);
        }
    }
    void receive(Remote_peer& peer, Channel channel, std::vector<Entry> entries,
                 std::vector<Option> options = {}, std::uint8_t flags = flag_unicast) {
        const Bytes bytes = peer.message(channel, std::move(entries), std::move(options), flags);
        engine().receive(now_, peer.address_v4(), channel, bytes.data(), bytes.size());
    }
    // The entries of the messages sent since the last look, one string each.
    std::vector<std::string> sent_entries(std::string* destination = nullptr) {
        std::vector<std::string> entries;
        for (const Sent& sent : sink_.take()) {
            if (destination) {
                *destination =
                    sent.datagram.multicast ? "multicast" : sent.datagram.destination.to_string();
            }
            for (const Entry& entry : sent.message.entries) {
                entries.push_back(describe_entry(sent.message, entry) +
                                  (is_eventgroup(entry)
                                       ? " eventgroup " + std::to_string(entry.eventgroup) +
                                             " counter " + std::to_string(entry.counter)
                                       : ""));
            }
        }
        return entries;
    }
    static bool is_eventgroup(const Entry& entry) { return entry.type >= 0x04; }

    Recording_sink sink_;
    Recording_events events_;
    Time start_ = Time{} + std::chrono::hours(1);
    Time now_ = start_;
    std::unique_ptr<Sd_engine> engine_;
};

}  // namespace qiva::someip::sd::testing
