// Offered instances reachable from clients in the same process. Requests go straight to the
// instance's dispatcher; event payloads reach each subscriber on a strand of its own, so a
// subscriber sees them in send order and never on the sender's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/com/static_thread_pool.h"
#include "platform/com/transport.h"

namespace ac::com {

class Strand;

class In_process_transport final : public Transport {
public:
    using Event_handler = std::function<void(const cpp_binding::Payload& payload)>;

    explicit In_process_transport(std::function<std::shared_ptr<static_thread_pool>()> pool);
    ~In_process_transport() override;

    void offer(Service_provider& provider) override;
    void stop_offer(Service_provider& provider) override;
    void send_event(const Service_provider& provider, std::uint16_t event_id,
                    const cpp_binding::Shared_payload& payload) override;

    // Instance ids offered now for the service; instance "*" matches every instance.
    std::vector<eb::com::runtime::Instance_id> find(
        const eb::com::runtime::Service_id& service,
        const eb::com::runtime::Instance_id& instance) const;
    // Hands the request to the offered instance; false when the instance is not offered,
    // Method_not_available_exception's case when it does not take the method.
    enum class Request_result { accepted, not_offered, method_not_available };
    Request_result request(const eb::com::runtime::Service_id& service,
                           const eb::com::runtime::Instance_id& instance, std::uint16_t method_id,
                           std::uint16_t call_id, cpp_binding::Payload payload,
                           cpp_binding::Reply_callable reply) const;

    // Registers an event handler; the returned id ends it through unsubscribe(). The offered
    // instance, when there is one, is asked for the event's current value.
    std::uint64_t subscribe(const eb::com::runtime::Service_id& service,
                            const eb::com::runtime::Instance_id& instance, std::uint16_t event_id,
                            Event_handler handler);
    // After it returns the handler runs no more (unless called from inside the handler).
    void unsubscribe(std::uint64_t subscription_id);

private:
    using Key = std::tuple<eb::com::runtime::Service_id, eb::com::runtime::Instance_id>;
    struct Subscriber {
        Key key;
        std::uint16_t event_id;
        std::shared_ptr<Event_handler> handler;
        std::shared_ptr<Strand> strand;
    };

    std::function<std::shared_ptr<static_thread_pool>()> pool_;
    mutable std::mutex providers_mutex_;  // guards providers_; held while a request is handed on
    std::map<Key, Service_provider*> providers_;
    mutable std::mutex subscribers_mutex_;  // guards subscribers_ and next_subscription_id_
    std::map<std::uint64_t, Subscriber> subscribers_;
    std::uint64_t next_subscription_id_{1};
};

}  // namespace ac::com
