// An event of a proxy (or the notifier of one of its fields): subscription, the sample cache
// and the receive handler.
//
// Received payloads are decoded as they arrive and kept in a cache of the subscribed
// capacity. The receive handler runs as a job on the event's own strand, one job at a time:
// a new sample posts a job only when none is pending, the event is subscribed, a handler is
// set, samples arrived since the last handler call and the application has called
// GetNewSamples since then (so a handler that never fetches is called once). Samples that
// arrived before the handler was set (a field's current value comes right after Subscribe)
// are handed to it as soon as it is set. Handlers run without the event's lock, so they may
// call GetNewSamples on their own event.
//
// Choices of this implementation:
// - More samples than the capacity before the application fetches: the oldest are dropped,
//   so GetNewSamples always hands out the newest ones, oldest first.
// - A sample that cannot be decoded is traced and dropped; it does not count as new.
// - Destroying the event (or its proxy) ends the subscription first, then drops the handler
//   jobs still queued and waits for one that is running, unless it is destroyed from inside
//   that handler. Nothing runs for the event afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "binding/codec.h"
#include "binding/proxy.h"
#include "binding/proxy_trace.h"
#include "platform/com/remote_service.h"
#include "platform/com/static_thread_pool.h"

namespace ac::com {
class Strand;
}

namespace ac::com::cpp_binding::proxy {

using Receive_handler = std::function<void()>;
using Subscription_state_handler = std::function<void(Subscription_state)>;

// The runtime's shared pool, on which the jobs of events run.
std::shared_ptr<static_thread_pool> event_pool();

// Deadline of a receive handler in milliseconds; a slower one is traced.
inline constexpr std::uint32_t receive_handler_deadline_ms = 250;

// What one event shares with the jobs it posts; a job that runs while the event goes away
// keeps it alive until the job ends.
class Event_state {
public:
    Event_state(Proxy_identity proxy, std::uint16_t event_id,
                std::shared_ptr<static_thread_pool> pool);
    ~Event_state();
    Event_state(const Event_state&) = delete;
    Event_state& operator=(const Event_state&) = delete;

    const Proxy_identity& proxy() const noexcept { return proxy_; }
    std::uint16_t event_id() const noexcept { return event_id_; }

    void set_subscribed(bool subscribed);
    // Posts a receive job at once when samples are waiting for a handler.
    static void set_receive_handler(const std::shared_ptr<Event_state>& self,
                                    Receive_handler handler);
    void set_state_handler(Subscription_state_handler handler);
    Subscription_state subscription_state() const noexcept { return state_.load(); }

    // A decoded sample is in the cache: counts it and posts a receive job when it is due.
    static void sample_stored(const std::shared_ptr<Event_state>& self);
    // The runtime reports a new subscription state: stores it and posts a state job.
    static void state_changed(const std::shared_ptr<Event_state>& self, Subscription_state state);
    // The start of GetNewSamples: false (traced) when not subscribed; else marks that the
    // application has fetched.
    bool begin_fetch();
    // Drops queued jobs and waits for a running one, unless called from inside it.
    void shut_down();

private:
    using Job = void (*)(const std::shared_ptr<Event_state>&);

    bool receive_due() const;  // with event_mutex_ held; ignores the pending mark
    static void post(const std::shared_ptr<Event_state>& self, Job job);
    static void run_receive_job(const std::shared_ptr<Event_state>& self);
    static void run_state_job(const std::shared_ptr<Event_state>& self);
    void call_receive_handler(const Receive_handler& handler) const;

    const Proxy_identity proxy_;
    const std::uint16_t event_id_;
    const std::shared_ptr<Strand> strand_;
    std::atomic<std::uint64_t> sample_counter_{0};  // samples stored since construction
    std::atomic<Subscription_state> state_{Subscription_state::not_subscribed};
    mutable std::mutex event_mutex_;  // guards every member below
    bool subscribed_{false};
    bool receive_job_pending_{false};
    bool has_fetched_{true};
    std::uint64_t remembered_counter_{0};
    Receive_handler receive_handler_;
    bool state_job_pending_{false};
    Subscription_state reported_state_{Subscription_state::not_subscribed};
    Subscription_state_handler state_handler_;
};

// The newest samples up to the subscribed capacity, each numbered as it arrived.
template <typename T>
class Sample_cache {
public:
    using Sample_ptr = std::shared_ptr<const T>;

    void reset(std::size_t capacity) {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        capacity_ = capacity;
        slots_.clear();
    }
    void store(Sample_ptr sample) {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        slots_.emplace_back(++stored_, std::move(sample));
        while (slots_.size() > capacity_) {
            slots_.pop_front();
        }
    }
    // Passes the samples not taken yet, oldest first, outside the lock; their count.
    template <typename F>
    std::size_t take_new(F&& receive) {
        std::vector<Sample_ptr> fresh;
        {
            std::lock_guard<std::mutex> lock(cache_mutex_);
            for (const auto& [number, sample] : slots_) {
                if (number > taken_) {
                    fresh.push_back(sample);
                }
            }
            taken_ = stored_;
        }
        for (const Sample_ptr& sample : fresh) {
            receive(sample);
        }
        return fresh.size();
    }

private:
    std::mutex cache_mutex_;  // guards every member below
    std::size_t capacity_{1};
    std::deque<std::pair<std::uint64_t, Sample_ptr>> slots_;
    std::uint64_t stored_{0};
    std::uint64_t taken_{0};
};

template <typename T>
class Event {
public:
    using Sample_ptr = std::shared_ptr<const T>;

    Event(Proxy_base& owner, std::uint16_t event_id,
          const Serialization_settings& settings = default_settings)
        : owner_(owner),
          state_(std::make_shared<Event_state>(owner.identity(), event_id, event_pool())),
          cache_(std::make_shared<Sample_cache<T>>()),
          settings_(settings) {}
    ~Event() {
        Unsubscribe();
        state_->shut_down();
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    std::uint16_t event_id() const noexcept { return state_->event_id(); }

    // Keeps up to max_sample_count samples (at least one) until they are fetched. A second
    // Subscribe while subscribed changes nothing.
    void Subscribe(std::size_t max_sample_count) {
        trace_event(state_->proxy(), level::lifecycle, trace::kind::field_subscribe, event_id());
        std::lock_guard<std::mutex> lock(subscription_mutex_);
        if (subscription_) {
            return;
        }
        cache_->reset(max_sample_count == 0 ? 1 : max_sample_count);
        state_->set_subscribed(true);
        std::shared_ptr<Event_state> state = state_;
        std::shared_ptr<Sample_cache<T>> cache = cache_;
        const Serialization_settings settings = settings_;
        subscription_ = owner_.remote().subscribe(
            event_id(), Event_callbacks{[state, cache, settings](const Payload& payload) {
                                            receive_payload(state, *cache, settings, payload);
                                        },
                                        [state](Subscription_state changed) {
                                            Event_state::state_changed(state, changed);
                                        }});
    }
    // After it returns no sample of the subscription arrives any more.
    void Unsubscribe() {
        std::lock_guard<std::mutex> lock(subscription_mutex_);
        if (!subscription_) {
            return;
        }
        subscription_.reset();
        state_->set_subscribed(false);
        Event_state::state_changed(state_, Subscription_state::not_subscribed);
    }
    Subscription_state GetSubscriptionState() const noexcept {
        return state_->subscription_state();
    }

    void SetReceiveHandler(Receive_handler handler) {
        Event_state::set_receive_handler(state_, std::move(handler));
    }
    void UnsetReceiveHandler() { Event_state::set_receive_handler(state_, nullptr); }
    void SetSubscriptionStateChangeHandler(Subscription_state_handler handler) {
        state_->set_state_handler(std::move(handler));
    }

    // Passes each sample that arrived since the last call to receive(Sample_ptr), oldest
    // first; false when there was none or the event is not subscribed.
    template <typename F>
    bool GetNewSamples(F&& receive) {
        if (!state_->begin_fetch()) {
            return false;
        }
        return cache_->take_new(std::forward<F>(receive)) > 0;
    }

    // The payload hook: decodes one received payload into the cache.
    static void receive_payload(const std::shared_ptr<Event_state>& state, Sample_cache<T>& cache,
                                const Serialization_settings& settings, const Payload& payload) {
        trace_event(state->proxy(), level::traffic, trace::kind::event_update_rx,
                    state->event_id());
        auto sample = std::make_shared<T>();
        try {
            Payload_reader reader(payload);
            decode(reader, *sample, settings);
        } catch (const std::exception& error) {
            trace_event(state->proxy(), level::failure, trace::kind::event_deserialize_exception,
                        state->event_id(), error.what());
            return;
        }
        cache.store(std::move(sample));
        Event_state::sample_stored(state);
    }

private:
    Proxy_base& owner_;
    const std::shared_ptr<Event_state> state_;
    const std::shared_ptr<Sample_cache<T>> cache_;
    const Serialization_settings settings_;
    std::mutex subscription_mutex_;  // guards subscription_
    Event_subscription subscription_;
};

}  // namespace ac::com::cpp_binding::proxy
