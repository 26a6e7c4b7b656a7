// Boundaries of service discovery for tests: a sink that records and decodes what would go
// on the wire, a transport that records the calls it gets, and peers that build the
// messages a remote participant would send, with its own session counting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/someip/sd/outbox.h"
#include "platform/someip/sd/reboot_detector.h"
#include "platform/someip/sd/sd_events.h"
#include "platform/someip/sd/sd_log.h"
#include "platform/someip/sd/sd_message.h"
#include "platform/someip/sd/session_counter.h"

namespace qiva::someip::sd::testing {

using Bytes = std::vector<std::uint8_t>;

// Parses dotted IPv4 text with asio's throwing make_address_v4, so only literals known to be valid
// belong here.
inline asio::ip::address_v4 address(const char* text) {
    return asio::ip::make_address_v4(text);
}

// One datagram handed to the sink, kept with its decoded form so tests can inspect entries without
// parsing bytes.
struct Sent {
    Datagram datagram;
    Sd_message message;
};

class Recording_sink final : public Datagram_sink {
public:
    // Decoding happens at send time, so every outgoing datagram is checked to decode without error
    // and to fit within max_datagram. A failure is recorded as a non-fatal expectation, and the
    // datagram is still stored.
    void send(const Datagram& datagram) override {
        Sent sent{datagram, {}};
        EXPECT_EQ(decode(datagram.bytes.data(), datagram.bytes.size(), sent.message),
                  Message_error::none);
        EXPECT_LE(datagram.bytes.size(), max_datagram);
        sent_.push_back(std::move(sent));
    }
    // Hands back everything recorded since the last take and leaves the list empty, so each test
    // step sees only its own sends.
    std::vector<Sent> take() { return std::exchange(sent_, {}); }

private:
    std::vector<Sent> sent_;
};

// Records each callback as one text line so tests compare call sequences as strings. For service
// 0x4302, instance 1, eventgroup 2, group() writes hex(0x4302, 4) followed by .1.2.
class Recording_events final : public Sd_events {
public:
    void offers_changed(std::uint16_t service) override {
        calls_.push_back("offers_changed " + hex(service, 4));
    }
    void subscriber_added(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                          const Endpoint& subscriber) override {
        calls_.push_back("subscriber_added " + group(service, instance, eventgroup) + " " +
                         subscriber.to_string());
    }
    void subscription_state(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                            bool acknowledged) override {
        calls_.push_back("subscription_state " + group(service, instance, eventgroup) +
                         (acknowledged ? " acknowledged" : " not acknowledged"));
    }
    std::vector<std::string> take() { return std::exchange(calls_, {}); }

private:
    static std::string group(std::uint16_t service, std::uint16_t instance,
                             std::uint16_t eventgroup) {
        return hex(service, 4) + "." + std::to_string(instance) + "." + std::to_string(eventgroup);
    }
    std::vector<std::string> calls_;
};

// Builds a service entry of version 1.0 whose options come from the first option run only. Callers
// then adjust whatever fields differ.
inline Entry service_entry(Entry_type type, std::uint16_t service, std::uint16_t instance,
                           std::uint32_t ttl, Option_run options = {}) {
    Entry entry;
    entry.type = static_cast<std::uint8_t>(type);
    entry.service = service;
    entry.instance = instance;
    entry.major = 1;
    entry.minor = 0;
    entry.ttl = ttl;
    entry.first = options;
    return entry;
}

// A FindService for the given instance with TTL 3, using the wildcards any_major and any_minor in
// place of version 1.0.
inline Entry find_entry(std::uint16_t service, std::uint16_t instance) {
    Entry entry = service_entry(Entry_type::find_service, service, instance, 3);
    entry.major = any_major;
    entry.minor = any_minor;
    return entry;
}

// Builds on service_entry and adds the eventgroup number, keeping the TTL and the first option run
// that the caller passed.
inline Entry eventgroup_entry(Entry_type type, std::uint16_t service, std::uint16_t instance,
                              std::uint16_t eventgroup, std::uint32_t ttl,
                              Option_run options = {}) {
    Entry entry = service_entry(type, service, instance, ttl, options);
    entry.minor = 0;
    entry.eventgroup = eventgroup;
    return entry;
}

// A remote participant: counts its sessions per channel like a real one, and can reboot.
class Remote_peer {
public:
    explicit Remote_peer(const char* address_text) : address_(address(address_text)) {}

    const asio::ip::address_v4& address_v4() const { return address_; }

    // Each message takes the next stamp from the counter of its own channel, so multicast and
    // unicast sessions advance separately. The reboot flag is ORed into the caller's flags only
    // when the stamp says so.
    Bytes message(Channel channel, std::vector<Entry> entries, std::vector<Option> options = {},
                  std::uint8_t flags = flag_unicast) {
        Session_counter& counter = channel == Channel::multicast ? multicast_ : unicast_;
        const Session_stamp stamp = counter.take();
        Sd_message message;
        message.session = stamp.session;
        message.flags = static_cast<std::uint8_t>(flags | (stamp.reboot ? flag_reboot : 0));
        message.entries = std::move(entries);
        message.options = std::move(options);
        return encode(message);
    }
    // Replacing both counters with default ones makes later stamps start over, just as after
    // constructing a new Remote_peer.
    void reboot() {
        multicast_ = {};
        unicast_ = {};
    }

private:
    asio::ip::address_v4 address_;
    Session_counter multicast_;
    Session_counter unicast_;
};

}  // namespace qiva::someip::sd::testing
