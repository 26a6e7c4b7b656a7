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

#include "platform/com/runtime_transport.h"
#include "platform/com/static_thread_pool.h"

namespace ac::com {

class Strand;

class In_process_transport final : public Runtime_transport {
public:
    static constexpr const char* endpoint = "local";

    explicit In_process_transport(std::function<std::shared_ptr<static_thread_pool>()> pool);
    ~In_process_transport() override;

    void offer(Service_provider& provider) override;
    void stop_offer(Service_provider& provider) override;
    void send_event(const Service_provider& provider, std::uint16_t event_id,
                    const cpp_binding::Shared_payload& payload) override;

    eb::com::runtime::Service_handle_container find(
        const eb::com::runtime::Service_id& service,
        const eb::com::runtime::Instance_id& instance) override;
    std::uint64_t watch(const eb::com::runtime::Service_id& service,
                        const eb::com::runtime::Instance_id& instance,
                        std::function<void()> on_change) override;
    void unwatch(std::uint64_t watch_id) override;
    std::unique_ptr<Remote_service> connect(
        const eb::com::runtime::Service_handle& handle) override;

    // A handle for an instance of this process, whether it is offered now or not.
    eb::com::runtime::Service_handle handle_for(const eb::com::runtime::Service_id& service,
                                                const eb::com::runtime::Instance_id& instance);

    // The remote services' way in.
    Dispatch_result request(const eb::com::runtime::Service_id& service,
                            const eb::com::runtime::Instance_id& instance, std::uint16_t method_id,
                            std::uint16_t call_id, cpp_binding::Payload payload,
                            cpp_binding::Reply_callable reply, bool& offered) const;
    bool is_offered(const eb::com::runtime::Service_id& service,
                    const eb::com::runtime::Instance_id& instance) const;
    // The callbacks run on a strand of the subscription; the offered instance, when there is
    // one, is asked for the event's current value.
    std::uint64_t subscribe(const eb::com::runtime::Service_id& service,
                            const eb::com::runtime::Instance_id& instance, std::uint16_t event_id,
                            Event_callbacks callbacks);
    // After it returns the callbacks run no more (unless called from inside one of them).
    void unsubscribe(std::uint64_t subscription_id);

private:
    using Key = std::tuple<eb::com::runtime::Service_id, eb::com::runtime::Instance_id>;
    struct Subscriber {
        Key key;
        std::uint16_t event_id;
        std::shared_ptr<Event_callbacks> callbacks;
        std::shared_ptr<Strand> strand;
    };
    struct Watcher {
        Key key;  // instance "*" matches any
        std::shared_ptr<std::function<void()>> on_change;
        std::shared_ptr<Strand> strand;
    };

    // Tells watchers and subscribers of the instance that it came or went.
    void announce(const Key& key, bool offered, Service_provider* provider);
    static void post_state(const Subscriber& subscriber, Subscription_state state);

    std::function<std::shared_ptr<static_thread_pool>()> pool_;
    mutable std::mutex providers_mutex_;  // guards providers_; held while a request is handed on
    std::map<Key, Service_provider*> providers_;
    mutable std::mutex subscribers_mutex_;  // guards subscribers_, watchers_ and next_id_
    std::map<std::uint64_t, Subscriber> subscribers_;
    std::map<std::uint64_t, Watcher> watchers_;
    std::uint64_t next_id_{1};
};

}  // namespace ac::com
