#include "platform/com/in_process_transport.h"

#include <utility>

#include "platform/com/com_exceptions.h"
#include "platform/com/strand.h"

namespace ac::com {

In_process_transport::In_process_transport(
    std::function<std::shared_ptr<static_thread_pool>()> pool)
    : pool_(std::move(pool)) {}

In_process_transport::~In_process_transport() {
    std::map<std::uint64_t, Subscriber> subscribers;
    {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        subscribers.swap(subscribers_);
    }
    // Each subscriber's strand is stopped and waited for as it is destroyed here.
}

void In_process_transport::offer(Service_provider& provider) {
    std::lock_guard<std::mutex> lock(providers_mutex_);
    const bool added =
        providers_.emplace(Key(provider.service_id(), provider.instance_id()), &provider).second;
    if (!added) {
        throw Invalid_argument_exception("Service instance is offered already: " +
                                         provider.service_id() + " " + provider.instance_id());
    }
}

void In_process_transport::stop_offer(Service_provider& provider) {
    std::lock_guard<std::mutex> lock(providers_mutex_);
    auto found = providers_.find(Key(provider.service_id(), provider.instance_id()));
    if (found != providers_.end() && found->second == &provider) {
        providers_.erase(found);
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
        std::shared_ptr<Event_handler> handler = subscriber.handler;
        subscriber.strand->internal_post([handler, payload] { (*handler)(*payload); });
    }
}

std::vector<eb::com::runtime::Instance_id> In_process_transport::find(
    const eb::com::runtime::Service_id& service,
    const eb::com::runtime::Instance_id& instance) const {
    std::vector<eb::com::runtime::Instance_id> found;
    std::lock_guard<std::mutex> lock(providers_mutex_);
    for (const auto& entry : providers_) {
        const auto& [service_id, instance_id] = entry.first;
        if (service_id == service && (instance == "*" || instance_id == instance)) {
            found.push_back(instance_id);
        }
    }
    return found;
}

In_process_transport::Request_result In_process_transport::request(
    const eb::com::runtime::Service_id& service, const eb::com::runtime::Instance_id& instance,
    std::uint16_t method_id, std::uint16_t call_id, cpp_binding::Payload payload,
    cpp_binding::Reply_callable reply) const {
    // Held while the request is handed on, so the provider cannot be withdrawn meanwhile.
    std::lock_guard<std::mutex> lock(providers_mutex_);
    auto found = providers_.find(Key(service, instance));
    if (found == providers_.end()) {
        return Request_result::not_offered;
    }
    const bool accepted =
        found->second->handle_request(method_id, call_id, std::move(payload), std::move(reply));
    return accepted ? Request_result::accepted : Request_result::method_not_available;
}

std::uint64_t In_process_transport::subscribe(const eb::com::runtime::Service_id& service,
                                              const eb::com::runtime::Instance_id& instance,
                                              std::uint16_t event_id, Event_handler handler) {
    Subscriber subscriber{Key(service, instance), event_id,
                          std::make_shared<Event_handler>(std::move(handler)),
                          std::make_shared<Strand>(pool_())};
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        id = next_subscription_id_++;
        subscribers_.emplace(id, std::move(subscriber));
    }
    std::lock_guard<std::mutex> lock(providers_mutex_);
    auto found = providers_.find(Key(service, instance));
    if (found != providers_.end()) {
        found->second->handle_update_request(event_id);
    }
    return id;
}

void In_process_transport::unsubscribe(std::uint64_t subscription_id) {
    std::shared_ptr<Strand> strand;
    {
        std::lock_guard<std::mutex> lock(subscribers_mutex_);
        auto found = subscribers_.find(subscription_id);
        if (found == subscribers_.end()) {
            return;
        }
        strand = std::move(found->second.strand);
        subscribers_.erase(found);
    }
    strand->stop();
    strand.reset();  // waits for a running handler unless this is that handler
}

}  // namespace ac::com
