/*
 * Implements the watch command: connects a consumer for every watched event's instance, subscribes
 * to each event and prints samples until a count, a duration or a stop ends the watch. Callbacks
 * run outside the waiting thread and share a Watch_state with it: a counter of printed samples and
 * one subscribed flag per watched entry, both under its mutex, with a condition variable to wake
 * the waiter. Subscriptions are reset before the final count is read, so the count reported
 * matches what was printed.
 */
#include "tools/qiva-tester/watch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/com/service_consumer.h"
#include "tools/qiva-tester/command_table.h"
#include "tools/qiva-tester/seconds_text.h"
#include "tools/qiva-tester/tester.h"
#include "tools/qiva-tester/watch_table.h"

namespace qiva::tester {
namespace {

using Clock = std::chrono::steady_clock;

// The same event appears once per instance it is watched on.
struct Watched_event {
    Event_entry event;
    std::string instance;
};

// Shared by the subscriptions' callbacks and the waiting thread.
struct Watch_state {
    std::mutex state_mutex;  // guards events, subscribed
    std::condition_variable changed;
    // Counts only samples that were printed; undecodable or over-limit samples are not counted.
    std::uint64_t events = 0;
    // Indexed like the watched list, one flag per entry.
    std::vector<bool> subscribed;
};

// Application events on the command's instance first, then, with monitors, the monitor action
// event once per monitor instance; these indices are shared by consumers, subscriptions and
// subscribed flags.
std::vector<Watched_event> watched_events(const Invocation& invocation) {
    std::vector<Watched_event> watched;
    for (const Event_entry& event : application_events()) {
        watched.push_back({event, invocation.input.instance});
    }
    if (invocation.monitors) {
        for (const std::string& instance : monitor_instances()) {
            watched.push_back({monitor_action_event(), instance});
        }
    }
    return watched;
}

std::string watching_text(const std::vector<Watched_event>& watched) {
    std::string text = "watching";
    for (const Watched_event& entry : watched) {
        const std::string where = short_service_name(entry.event.service_id) + ":" + entry.instance;
        // text equals "watching" only before the first entry, so the first gets a space and the
        // rest a comma: "watching A:1 X, A:1 Y; Ctrl-C stops".
        text += (text == "watching" ? " " : ", ") + where + " " + entry.event.name;
    }
    return text + "; Ctrl-C stops";
}

// A consumer of every instance watched, found within the time-out; nothing when one is not.
std::optional<std::vector<std::unique_ptr<ac::com::Service_consumer>>> connect_all(
    const std::vector<Watched_event>& watched, const Invocation& invocation, Printer& printer,
    const std::atomic<bool>* stop) {
    std::vector<std::unique_ptr<ac::com::Service_consumer>> consumers;
    // One deadline for all lookups: each find_instance gets only what is left, clamped at zero so
    // a late entry gets a zero time-out instead of a negative one.
    const auto deadline = Clock::now() + invocation.timeout;
    for (const Watched_event& entry : watched) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero()));
        const auto handle = find_instance(entry.event.service_id, entry.instance, {left, stop});
        if (!handle) {
            printer.note("no instance " + entry.instance + " of " + entry.event.service_id +
                         " found within " + seconds_text(invocation.timeout));
            // Consumers already made are dropped on return.
            return std::nullopt;
        }
        // One consumer per entry, even when entries share a service instance.
        consumers.push_back(std::make_unique<ac::com::Service_consumer>(*handle));
    }
    return consumers;
}

ac::com::Event_callbacks callbacks_for(const Watched_event& entry, std::size_t index,
                                       const std::shared_ptr<Watch_state>& state,
                                       const std::optional<std::uint64_t>& limit, Printer& printer,
                                       const std::string& watching) {
    ac::com::Event_callbacks callbacks;
    // printer is captured by reference, so it must outlive every subscription; run_watch resets
    // them all before it returns.
    callbacks.sample = [entry, state, limit,
                        &printer](const ac::com::cpp_binding::Payload& sample) {
        Json event = Json::object();
        event["service"] = entry.event.service_id;
        event["instance"] = entry.instance;
        event["event"] = entry.event.name;
        // A sample that fails to decode is noted and neither counted nor printed.
        try {
            event["sample"] = entry.event.decode(sample);
        } catch (const std::exception& error) {
            printer.note("malformed " + entry.event.name + " sample from " + entry.instance + ": " +
                         error.what());
            return;
        }
        {
            std::lock_guard<std::mutex> lock(state->state_mutex);
            // The count is taken under the lock before printing, so with a count of N at most N
            // samples print even when callbacks race; later samples are dropped silently.
            if (limit && state->events >= *limit) {
                return;
            }
            ++state->events;
        }
        printer.event(event);
        // Wakes the waiting thread so it re-checks the count at once.
        state->changed.notify_all();
    };
    callbacks.state = [entry, index, state, &printer,
                       watching](ac::com::Subscription_state subscription) {
        const bool now_subscribed = subscription == ac::com::Subscription_state::subscribed;
        bool all = false;
        bool lost = false;
        {
            std::lock_guard<std::mutex> lock(state->state_mutex);
            lost = state->subscribed[index] && !now_subscribed;
            const bool first = !state->subscribed[index] && now_subscribed;
            state->subscribed[index] = now_subscribed;
            // all is true only on a false-to-true change that leaves every flag set, so the
            // watching line appears when the set becomes complete and again after a lost entry
            // comes back.
            all = first && std::all_of(state->subscribed.begin(), state->subscribed.end(),
                                       [](bool on) { return on; });
        }
        if (all) {
            printer.note(watching);
        }
        if (lost) {
            printer.note(short_service_name(entry.event.service_id) + ":" + entry.instance +
                         " is not offered now; waiting for it");
        }
    };
    return callbacks;
}

}  // namespace

int run_watch(const Invocation& invocation, Printer& printer, const std::atomic<bool>* stop) {
    const std::vector<Watched_event> watched = watched_events(invocation);
    auto consumers = connect_all(watched, invocation, printer, stop);
    if (!consumers) {
        return exit_no_answer;
    }
    auto state = std::make_shared<Watch_state>();
    state->subscribed.assign(watched.size(), false);
    const std::string watching = watching_text(watched);
    std::vector<ac::com::Event_subscription> subscriptions;
    for (std::size_t index = 0; index < watched.size(); ++index) {
        subscriptions.push_back((*consumers)[index]->subscribe(
            watched[index].event.event_id,
            callbacks_for(watched[index], index, state, invocation.count, printer, watching)));
    }

    // Without a duration the deadline is the clock's maximum, so only the count or a stop ends the
    // wait.
    const auto deadline =
        invocation.duration ? Clock::now() + *invocation.duration : Clock::time_point::max();
    std::uint64_t events = 0;
    {
        std::unique_lock<std::mutex> lock(state->state_mutex);
        const auto done = [&] { return invocation.count && state->events >= *invocation.count; };
        // Waits in slices of at most 100 ms, because setting the stop flag notifies nothing and
        // would otherwise go unseen.
        while (!done() && (stop == nullptr || !stop->load()) && Clock::now() < deadline) {
            const auto slice = Clock::now() + std::chrono::milliseconds(100);
            state->changed.wait_until(lock, std::min(slice, deadline));
        }
        events = state->events;
    }
    // After reset no callback runs any more; a sample being printed is finished first.
    for (ac::com::Event_subscription& subscription : subscriptions) {
        subscription.reset();
    }
    {
        std::lock_guard<std::mutex> lock(state->state_mutex);
        // Read again after the resets: samples counted after the wait loop released the lock are
        // printed and belong in the total.
        events = state->events;
    }
    const bool stopped = stop != nullptr && stop->load();
    // Missing events count as failure only when a count was asked for and nothing stopped the
    // watch; a stop always exits positive.
    if (invocation.count && events < *invocation.count && !stopped) {
        printer.note(std::to_string(events) + " of " + std::to_string(*invocation.count) +
                     " events within " + seconds_text(*invocation.duration));
        return exit_no_answer;
    }
    return exit_positive;
}

}  // namespace qiva::tester
