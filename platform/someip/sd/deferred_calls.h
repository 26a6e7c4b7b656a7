// Calls into the transport that one protocol step decided on. They are made after the step
// has sent its messages and released its locks, so a transport that calls back into
// service discovery from inside one finds it consistent.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/someip/sd/sd_events.h"

namespace qiva::someip::sd {

class Deferred_calls {
public:
    void offers_changed(std::uint16_t service);
    void subscriber_added(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                          const Endpoint& subscriber);
    void subscription_state(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                            bool acknowledged);

    // Makes the calls in the order they were queued; calls queued meanwhile wait for the
    // next delivery.
    void deliver(Sd_events& events);

private:
    enum class Kind : std::uint8_t { offers_changed, subscriber_added, subscription_state };
    struct Call {
        Kind kind = Kind::offers_changed;
        std::uint16_t service = 0;
        std::uint16_t instance = 0;
        std::uint16_t eventgroup = 0;
        Endpoint subscriber;
        bool acknowledged = false;
    };

    static void make(Sd_events& events, const Call& call);

    std::vector<Call> calls_;
};

}  // namespace qiva::someip::sd
