// What service discovery and the transport tell each other: the instances this process
// offers, the offers it learnt from others, and the calls it makes into the transport.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/someip/endpoint.h"

namespace qiva::someip::sd {

struct Offered_instance {
    std::uint16_t service = 0;
    std::uint16_t instance = 0;
    std::uint8_t major = 1;
    std::uint32_t minor = 0;
    Endpoint tcp;
    Endpoint udp;
    std::vector<std::uint16_t> eventgroups;
};

struct Remote_offer {
    std::uint16_t service = 0;
    std::uint16_t instance = 0;
    std::uint8_t major = 0;
    std::uint32_t minor = 0;
    std::optional<Endpoint> tcp;
    std::optional<Endpoint> udp;
    // A new number each time the offer is learnt anew: first heard, or heard again after it
    // was stopped, expired or dropped with its rebooted sender. Renewals keep it.
    std::uint64_t learnt = 0;
};

// What was offered; when it was learnt is not part of it.
inline bool operator==(const Remote_offer& left, const Remote_offer& right) {
    return left.service == right.service && left.instance == right.instance &&
           left.major == right.major && left.minor == right.minor && left.tcp == right.tcp &&
           left.udp == right.udp;
}
inline bool operator!=(const Remote_offer& left, const Remote_offer& right) {
    return !(left == right);
}

// Implemented by the transport; called on the I/O thread, never with a lock of service
// discovery held, so an implementation may call back into it.
class Sd_events {
public:
    // The offers of this service changed: learnt, renewed with other endpoints, stopped,
    // expired, or dropped because their sender rebooted.
    virtual void offers_changed(std::uint16_t service) = 0;
    // A new subscription (not a renewal): the event should send its current value.
    virtual void subscriber_added(std::uint16_t service, std::uint16_t instance,
                                  std::uint16_t eventgroup, const Endpoint& subscriber) = 0;
    // Client side: the subscription was acknowledged (true), refused or lost (false).
    virtual void subscription_state(std::uint16_t service, std::uint16_t instance,
                                    std::uint16_t eventgroup, bool acknowledged) = 0;

protected:
    Sd_events() = default;
    Sd_events(const Sd_events&) = default;
    Sd_events& operator=(const Sd_events&) = default;
    ~Sd_events() = default;
};

}  // namespace qiva::someip::sd
