// Service-discovery datagrams as any peer on the network may send them. A datagram that
// decodes must encode to one that decodes to the same message; and every datagram goes
// through a fresh protocol engine that offers, finds and subscribes, twice (multicast, then
// unicast) with time passing, so the entry, option, reboot and expiry paths all see it.
// Whatever the engine sends in return must itself decode and fit a datagram.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/someip/sd/sd_engine.h"
#include "platform/someip/sd/sd_message.h"

namespace {

using namespace qiva::someip::sd;
using qiva::someip::Endpoint;
using qiva::someip::Protocol;

class Checking_sink final : public Datagram_sink {
public:
    void send(const Datagram& datagram) override {
        Sd_message message;
        if (datagram.bytes.size() > max_datagram ||
            decode(datagram.bytes.data(), datagram.bytes.size(), message) != Message_error::none) {
            __builtin_trap();
        }
    }
};

class Quiet_events final : public Sd_events {
public:
    void offers_changed(std::uint16_t) override {}
    void subscriber_added(std::uint16_t, std::uint16_t, std::uint16_t, const Endpoint&) override {}
    void subscription_state(std::uint16_t, std::uint16_t, std::uint16_t, bool) override {}
};

void check_round_trip(const std::uint8_t* data, std::size_t size) {
    Sd_message message;
    if (decode(data, size, message) != Message_error::none) {
        return;
    }
    const std::vector<std::uint8_t> again = encode(message);
    Sd_message decoded_again;
    if (decode(again.data(), again.size(), decoded_again) != Message_error::none ||
        !(decoded_again == message)) {
        __builtin_trap();
    }
}

void run_engine(const std::uint8_t* data, std::size_t size) {
    const auto own = asio::ip::make_address_v4("127.0.0.2");
    const auto peer = asio::ip::make_address_v4("127.0.0.9");
    Sd_settings settings;
    settings.unicast = own;
    settings.peers = {peer};
    settings.limits.max_subscriptions = 4;
    settings.limits.max_offers = 4;
    Checking_sink sink;
    Quiet_events events;
    Sd_engine engine(settings, events, sink, 1);
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    Offered_instance offered;
    offered.service = 0x4302;
    offered.instance = 1;
    offered.tcp = {own, 30501, Protocol::tcp};
    offered.udp = {own, 30501, Protocol::udp};
    offered.eventgroups = {1, 2};
    engine.offer(now, offered);
    engine.find(now, 0x4301, any_instance);
    engine.subscribe(now, 0x4301, 1, 1, {own, 41000, Protocol::udp}, std::nullopt);
    engine.advance(now += std::chrono::milliseconds(100));

    engine.receive(now, peer, Channel::multicast, data, size);
    engine.advance(now += std::chrono::seconds(1));
    engine.receive(now, peer, Channel::unicast, data, size);
    engine.advance(now += std::chrono::seconds(5));
    engine.stop_all(now);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Millions of refused inputs would otherwise each print a line.
    ::setenv("QIVA_PLATFORM_LOG_CONSOLE", "0", 0);
    ::setenv("QIVA_PLATFORM_LOG_DLT", "0", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_round_trip(data, size);
    run_engine(data, size);
    return 0;
}
