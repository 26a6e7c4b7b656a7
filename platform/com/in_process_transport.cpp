/*
 * Keeps a registry of offered providers keyed by service and instance id, plus event subscribers
 * and availability watchers keyed by ids drawn from one counter. offer and stop_offer change the
 * registry and announce the change: matching watchers get on_change posted, subscribers of that
 * exact instance get a state callback, and on offer the provider is asked for current event
 * values. In_process_remote sends requests through request, which hands them to the provider under
 * providers_mutex_, while events and state changes reach a subscriber only on its own strand.
 * Wherever both locks are held, providers_mutex_ is taken first and subscribers_mutex_ second.
 */
#include "platform/com/in_process_transport.h"

#include <atomic>
#include <utility>

#include "platform/com/com_exceptions.h"
#include "platform/com/strand.h"

namespace ac::com {
namespace {

// The first argument is the pattern and the second the concrete id, so "*" as wanted matches every
// offered instance, but an instance actually named "*" is matched only by "*".
bool matches(const eb::com::runtime::Instance_id& wanted,
             const eb::com::runtime::Instance_id& offered) {
    return wanted == "*" || wanted == offered;
}

// Ties a transport subscription id to an object's lifetime: destroying it unsubscribes, which also
// waits for a callback still running on the subscription's strand.
class In_process_subscription final : public Event_subscription::Impl {
public:
    In_process_subscription(In_process_transport& transport, std::uint64_t id)
        : transport_(transport), id_(id) {}
    ~In_process_subscription() override { transport_.unsubscribe(id_); }

private:
    In_process_transport& transport_;
    std::uint64_t id_;
};

class In_process_remote final : public Remote_service {
public:
    In_process_remote(In_process_transport& transport, eb::com::runtime::Service_handle handle)
        : transport_(transport), handle_(std::move(handle)) {}
    // The watch id is copied under the lock, but unwatch is called after the lock is released,
    // because unwatch waits for a running availability_changed, and that function takes
    // availability_mutex_ itself.
    ~In_process_remote() override {
        std::uint64_t watch_id = 0;
        {
            std::lock_guard<std::mutex> lock(availability_mutex_);
            watch_id = watch_id_;
        }
        if (watch_id != 0) {
            transport_.unwatch(watch_id);
        }
    }

    const eb::com::runtime::Service_handle& handle() const noexcept override { return handle_; }
    bool is_available() const override {
        return transport_.is_offered(handle_.service_id(), handle_.instance_id());
    }
    // Only the first call installs a watch; later calls just replace the handler. last_available_
    // is set to the current state so the handler fires only on a real change from now on, not for
    // the state already in force.
    void set_availability_handler(std::function<void(bool)> handler) override {
        bool watching = false;
        {
            std::lock_guard<std::mutex> lock(availability_mutex_);
            availability_handler_ = std::move(handler);
            watching = watch_id_ != 0;
            last_available_ = is_available();
        }
        if (!watching) {
            // The watch is registered outside availability_mutex_, since the posted
            // availability_changed takes that mutex on a strand thread.
            const std::uint64_t id = transport_.watch(handle_.service_id(), handle_.instance_id(),
                                                      [this] { availability_changed(); });
            std::lock_guard<std::mutex> lock(availability_mutex_);
            watch_id_ = id;
        }
    }

    eb::com::Future<Method_reply> call(std::uint16_t method_id,
                                       cpp_binding::Payload request) override {
        // The promise is shared so every copy of the reply callable can reach it; the future is
        // taken before the request goes out, in case the reply arrives on another thread at once.
        auto promise = std::make_shared<eb::com::Promise<Method_reply>>();
        eb::com::Future<Method_reply> reply_future = promise->get_future();
        cpp_binding::Reply_callable reply = [promise](std::uint8_t code,
                                                      cpp_binding::Shared_payload payload) {
            Method_reply answer;
            answer.return_code = code;
            // A reply without a payload leaves answer.payload empty; the return code is passed
            // through unchanged.
            if (payload) {
                answer.payload = std::move(*payload);
            }
            promise->set_value(std::move(answer));
        };
        bool offered = false;
        const Dispatch_result result =
            transport_.request(handle_.service_id(), handle_.instance_id(), method_id,
                               next_call_id(), std::move(request), std::move(reply), offered);
        // Failures known on the spot complete the future here: not offered or not_ready give
        // Service_not_available_exception, and unknown_method gives
        // Method_not_available_exception. For accepted, the promise is left to the reply callable.
        if (!offered || result == Dispatch_result::not_ready) {
            promise->set_exception(std::make_exception_ptr(Service_not_available_exception()));
        } else if (result == Dispatch_result::unknown_method) {
            promise->set_exception(std::make_exception_ptr(Method_not_available_exception()));
        }
        return reply_future;
    }

    bool send(std::uint16_t method_id, cpp_binding::Payload request) override {
        bool offered = false;
        // With a null reply callable, Method_impl_base::reply_method sends nothing back. The
        // result is true only when the instance was offered and the request was accepted.
        return transport_.request(handle_.service_id(), handle_.instance_id(), method_id,
                                  next_call_id(), std::move(request), nullptr,
                                  offered) == Dispatch_result::accepted &&
               offered;
    }

    Event_subscription subscribe(std::uint16_t event_id, Event_callbacks callbacks) override {
        const std::uint64_t id = transport_.subscribe(handle_.service_id(), handle_.instance_id(),
                                                      event_id, std::move(callbacks));
        return Event_subscription(std::make_unique<In_process_subscription>(transport_, id));
    }

private:
    std::uint16_t next_call_id() {
        // fetch_add returns the old value, so ids start at 1. After 65535 the sum 65536 is cast to
        // 0, so every 65536th call gets id 0.
        return static_cast<std::uint16_t>(call_id_.fetch_add(1, std::memory_order_relaxed) + 1U);
    }
    // Runs on the watch's strand, so calls of the handler never overlap.
    void availability_changed() {
        std::function<void(bool)> handler;
        // A watch on "*" also fires when other instances come or go. Comparing against
        // last_available_ drops those events, and repeated ones, for this handle's instance.
        const bool available = is_available();
        {
            std::lock_guard<std::mutex> lock(availability_mutex_);
            if (available == last_available_) {
                return;
            }
            last_available_ = available;
            handler = availability_handler_;
        }
        // The handler is copied under the lock and called after it is released, so the handler may
        // itself call set_availability_handler without deadlocking.
        if (handler) {
            handler(available);
        }
    }

    In_process_transport& transport_;
    const eb::com::runtime::Service_handle handle_;
    std::atomic<std::uint16_t> call_id_{0};
    std::mutex availability_mutex_;  // guards the three members below
    std::function<void(bool)> availability_handler_;
    std::uint64_t watch_id_{0};
    bool last_available_{false};
};

}  // namespace

In_process_transport::In_process_transport(
    std::function<std::shared_ptr<static_thread_pool>()> pool)
    : pool_(std::move(pool)) {}

In_process_transport::~In_process_transport() {
    std::map<std::uint64_t, Subscriber> subscribers;
    std::map<std::uint64_t, Watcher> watchers;
    {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        subscribers.swap(subscribers_);
        watchers.swap(watchers_);
    }
    // Each strand is stopped and waited for as it is destroyed here.
}

void In_process_transport::offer(Service_provider& provider) {
    const Key key(provider.service_id(), provider.instance_id());
    std::lock_guard<std::mutex> lock(providers_mutex_);
    // A second provider for the same key throws and leaves the registry unchanged, and nothing is
    // announced.
    if (!providers_.emplace(key, &provider).second) {
        throw Invalid_argument_exception("Service instance is offered already: " +
                                         provider.service_id() + " " + provider.instance_id());
    }
    // The announcement happens while providers_mutex_ is still held, so subscribe and request
    // cannot observe the new registry before watchers and subscribers are told.
    announce(key, true, &provider);
}

void In_process_transport::stop_offer(Service_provider& provider) {
    const Key key(provider.service_id(), provider.instance_id());
    std::lock_guard<std::mutex> lock(providers_mutex_);
    auto found = providers_.find(key);
    // Only the provider that is registered can withdraw the key; a call from any other provider
    // with the same ids does nothing.
    if (found != providers_.end() && found->second == &provider) {
        providers_.erase(found);
        announce(key, false, nullptr);
    }
}

void In_process_transport::announce(const Key& key, bool offered, Service_provider* provider) {
    std::vector<std::uint16_t> update_requests;
    {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        for (const auto& entry : watchers_) {
            const Watcher& watcher = entry.second;
            if (std::get<0>(watcher.key) == std::get<0>(key) &&
                matches(std::get<1>(watcher.key), std::get<1>(key))) {
                // The task holds on_change through the shared pointer, so the callable survives
                // even if the Watcher entry is removed before the task runs.
                std::shared_ptr<std::function<void()>> on_change = watcher.on_change;
                watcher.strand->internal_post([on_change] { (*on_change)(); });
            }
        }
        for (const auto& entry : subscribers_) {
            const Subscriber& subscriber = entry.second;
            if (subscriber.key == key) {
                // Subscribers go to subscribed when their instance is offered and back to
                // subscription_pending when it is withdrawn.
                post_state(subscriber, offered ? Subscription_state::subscribed
                                               : Subscription_state::subscription_pending);
                update_requests.push_back(subscriber.event_id);
            }
        }
    }
    // A subscription made anew asks for the event's current value, as over the network.
    if (provider != nullptr) {
        for (std::uint16_t event_id : update_requests) {
            provider->handle_update_request(event_id);
        }
    }
}

void In_process_transport::post_state(const Subscriber& subscriber, Subscription_state state) {
    std::shared_ptr<Event_callbacks> callbacks = subscriber.callbacks;
    // Nothing is posted when the state callback is empty; the posted task keeps the callbacks
    // alive through the shared pointer.
    if (callbacks->state) {
        subscriber.strand->internal_post([callbacks, state] { callbacks->state(state); });
    }
}

void In_process_transport::send_event(const Service_provider& provider, std::uint16_t event_id,
                                      const cpp_binding::Shared_payload& payload) {
    const Key key(provider.service_id(), provider.instance_id());
    std::lock_guard<std::mutex> lock(subscribers_mutex_);
    for (auto& entry : subscribers_) {
        Subscriber& subscriber = entry.second;
        if (subscriber.key != key || subscriber.event_id != event_id) {
            continue;
        }
        std::shared_ptr<Event_callbacks> callbacks = subscriber.callbacks;
        // Each task copies the shared pointer, not the bytes, so every subscriber reads the same
        // buffer. Posting to the subscriber's own strand keeps the events in send order for that
        // subscriber.
        subscriber.strand->internal_post([callbacks, payload] {
            if (callbacks->sample) {
                callbacks->sample(*payload);
            }
        });
    }
}

eb::com::runtime::Service_handle_container In_process_transport::find(
    const eb::com::runtime::Service_id& service, const eb::com::runtime::Instance_id& instance) {
    eb::com::runtime::Service_handle_container found;
    std::lock_guard<std::mutex> lock(providers_mutex_);
    for (const auto& entry : providers_) {
        const auto& [service_id, instance_id] = entry.first;
        if (service_id == service && matches(instance, instance_id)) {
            // Each handle found names the "local" endpoint and this transport.
            found.emplace_back(service_id, instance_id, endpoint, *this);
        }
    }
    return found;
}

std::uint64_t In_process_transport::watch(const eb::com::runtime::Service_id& service,
                                          const eb::com::runtime::Instance_id& instance,
                                          std::function<void()> on_change) {
    // Each watcher gets its own strand from the pool, so its on_change calls are serialized. Ids
    // come from next_id_, which starts at 1, so 0 is never a valid id; In_process_remote relies on
    // that to mean "not watching".
    Watcher watcher{Key(service, instance),
                    std::make_shared<std::function<void()>>(std::move(on_change)),
                    std::make_shared<Strand>(pool_())};
    std::lock_guard<std::mutex> lock(subscribers_mutex_);
    const std::uint64_t id = next_id_++;
    watchers_.emplace(id, std::move(watcher));
    return id;
}

void In_process_transport::unwatch(std::uint64_t watch_id) {
    std::shared_ptr<Strand> strand;
    {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        auto found = watchers_.find(watch_id);
        if (found == watchers_.end()) {
            return;
        }
        // The strand is moved out and the entry erased under the lock, so announce can post no
        // more to it; stopping and waiting then happen without the lock held.
        strand = std::move(found->second.strand);
        watchers_.erase(found);
    }
    strand->stop();
    strand.reset();  // waits for a running call unless this is that call
}

std::unique_ptr<Remote_service> In_process_transport::connect(
    const eb::com::runtime::Service_handle& handle) {
    // Each call makes a new remote object of its own; the instance does not have to be offered.
    return std::make_unique<In_process_remote>(*this, handle);
}

eb::com::runtime::Service_handle In_process_transport::handle_for(
    const eb::com::runtime::Service_id& service, const eb::com::runtime::Instance_id& instance) {
    return eb::com::runtime::Service_handle(service, instance, endpoint, *this);
}

Dispatch_result In_process_transport::request(const eb::com::runtime::Service_id& service,
                                              const eb::com::runtime::Instance_id& instance,
                                              std::uint16_t method_id, std::uint16_t call_id,
                                              cpp_binding::Payload payload,
                                              cpp_binding::Reply_callable reply,
                                              bool& offered) const {
    // Held while the request is handed on, so the provider cannot be withdrawn meanwhile.
    std::lock_guard<std::mutex> lock(providers_mutex_);
    auto found = providers_.find(Key(service, instance));
    offered = found != providers_.end();
    if (!offered) {
        return Dispatch_result::not_ready;
    }
    // The provider's own result (accepted, not_ready or unknown_method) is passed through, and the
    // reply callable goes with the request.
    return found->second->handle_request(method_id, call_id, std::move(payload), std::move(reply));
}

bool In_process_transport::is_offered(const eb::com::runtime::Service_id& service,
                                      const eb::com::runtime::Instance_id& instance) const {
    std::lock_guard<std::mutex> lock(providers_mutex_);
    return providers_.count(Key(service, instance)) != 0;
}

std::uint64_t In_process_transport::subscribe(const eb::com::runtime::Service_id& service,
                                              const eb::com::runtime::Instance_id& instance,
                                              std::uint16_t event_id, Event_callbacks callbacks) {
    const Key key(service, instance);
    // The callbacks and strand are built before any lock is taken. providers_mutex_ stays held
    // until the update request is done, so no offer or withdrawal can come between the offered
    // test and the registration; the subscriber therefore sees either subscribed or pending,
    // followed by only later changes.
    Subscriber subscriber{key, event_id, std::make_shared<Event_callbacks>(std::move(callbacks)),
                          std::make_shared<Strand>(pool_())};
    std::lock_guard<std::mutex> providers_lock(providers_mutex_);
    auto provider = providers_.find(key);
    const bool offered = provider != providers_.end();
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        id = next_id_++;
        post_state(subscriber, offered ? Subscription_state::subscribed
                                       : Subscription_state::subscription_pending);
        subscribers_.emplace(id, std::move(subscriber));
    }
    // The update request is made after subscribers_mutex_ is released, so a value sent in answer
    // can go through send_event to the new subscriber.
    if (offered) {
        provider->second->handle_update_request(event_id);
    }
    return id;
}

void In_process_transport::unsubscribe(std::uint64_t subscription_id) {
    std::shared_ptr<Strand> strand;
    {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        auto found = subscribers_.find(subscription_id);
        // An unknown id or a repeated unsubscribe just returns.
        if (found == subscribers_.end()) {
            return;
        }
        strand = std::move(found->second.strand);
        subscribers_.erase(found);
    }
    strand->stop();
    strand.reset();  // waits for a running callback unless this is that callback
}

}  // namespace ac::com
