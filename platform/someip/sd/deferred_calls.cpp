/*
 * Queues transport callbacks during a discovery step and makes them later through deliver. Offer
 * changes are collapsed per service, while subscriber and subscription-state calls keep every
 * occurrence, in order. calls_ has no lock of its own, so queuing and delivery rely on the caller
 * to serialise them.
 */
#include "platform/someip/sd/deferred_calls.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/someip/sd/sd_log.h"

namespace qiva::someip::sd {

void Deferred_calls::offers_changed(std::uint16_t service) {
    // The callback carries only the service id, so a second queued call would repeat the first.
    // The earlier call keeps its place in the queue.
    const bool queued = std::any_of(calls_.begin(), calls_.end(), [&](const Call& call) {
        return call.kind == Kind::offers_changed && call.service == service;
    });
    if (!queued) {
        calls_.push_back({Kind::offers_changed, service, 0, 0, {}, false});
    }
}

void Deferred_calls::subscriber_added(std::uint16_t service, std::uint16_t instance,
                                      std::uint16_t eventgroup, const Endpoint& subscriber) {
    calls_.push_back({Kind::subscriber_added, service, instance, eventgroup, subscriber, false});
}

void Deferred_calls::subscription_state(std::uint16_t service, std::uint16_t instance,
                                        std::uint16_t eventgroup, bool acknowledged) {
    calls_.push_back({Kind::subscription_state, service, instance, eventgroup, {}, acknowledged});
}

void Deferred_calls::deliver(Sd_events& events) {
    std::vector<Call> calls;
    // The queue is swapped out first, so callbacks that queue new calls into calls_ do not disturb
    // this loop; those calls wait for the next deliver.
    calls.swap(calls_);
    for (const Call& call : calls) {
        // Only std::exception is caught here; an exception of another type ends the delivery.
        try {
            make(events, call);
        } catch (const std::exception& error) {
            // One failing call must not cost the others, nor the I/O thread.
            log_line(ara::log::LogLevel::kError,
                     std::string("a discovery callback failed: ") + error.what());
        }
    }
}

void Deferred_calls::make(Sd_events& events, const Call& call) {
    switch (call.kind) {
        case Kind::offers_changed:
            events.offers_changed(call.service);
            break;
        case Kind::subscriber_added:
            events.subscriber_added(call.service, call.instance, call.eventgroup, call.subscriber);
            break;
        case Kind::subscription_state:
            events.subscription_state(call.service, call.instance, call.eventgroup,
                                      call.acknowledged);
            break;
    }
}

}  // namespace qiva::someip::sd
