/*
 * Queues Sd_events notifications while a protocol step runs, then makes them afterwards in the
 * order they were queued. The three recording methods append a Call holding its kind and the
 * fields that kind uses. deliver takes the whole queue, and make dispatches each Call to the
 * matching Sd_events method.
 */
#include "platform/someip/sd/pending_calls.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/log/logging.h"

namespace qiva::someip::sd {

// A change of offers is queued at most once per service until the next deliver, so a second change
// of the same service in one step adds nothing. Subscriber and subscription calls are queued every
// time.
void Pending_calls::offers_changed(std::uint16_t service) {
    const bool queued = std::any_of(calls_.begin(), calls_.end(), [&](const Call& call) {
        return call.kind == Kind::offers_changed && call.service == service;
    });
    if (!queued) {
        calls_.push_back({Kind::offers_changed, service, 0, 0, {}, false});
    }
}

void Pending_calls::subscriber_added(std::uint16_t service, std::uint16_t instance,
                                     std::uint16_t eventgroup, const Endpoint& subscriber) {
    calls_.push_back({Kind::subscriber_added, service, instance, eventgroup, subscriber, false});
}

void Pending_calls::subscription_state(std::uint16_t service, std::uint16_t instance,
                                       std::uint16_t eventgroup, bool acknowledged) {
    calls_.push_back({Kind::subscription_state, service, instance, eventgroup, {}, acknowledged});
}

void Pending_calls::deliver(Sd_events& events) {
    std::vector<Call> calls;
    // Swapping the queue out first lets a callback queue new calls without disturbing this loop;
    // those new calls wait for the next deliver.
    calls.swap(calls_);
    for (const Call& call : calls) {
        try {
            make(events, call);
        } catch (const std::exception& error) {
            // One failing call must not cost the others, nor the I/O thread.
            ara::log::LogError() << "SOME/IP-SD: a discovery callback failed: " << error.what();
        }
    }
}

void Pending_calls::make(Sd_events& events, const Call& call) {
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
