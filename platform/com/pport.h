// A provided port: one offered service instance. Offering makes it reachable on every
// transport of the runtime; requests go to the attached method dispatcher.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com/event_binding.h"
#include "platform/com/transport.h"
#include "platform/log/logging.h"

namespace ac::com::cpp_binding::skeleton {

class Method_dispatcher;

class Pport final : public Service_provider {
public:
    // Throws ac::com::Invalid_argument_exception for an empty service or instance id, and
    // std::logic_error when no runtime object exists.
    Pport(eb::com::runtime::Service_id service, eb::com::runtime::Instance_id instance,
          connector::Service_interface_description description);
    // Withdraws the offer if it is still made.
    ~Pport();
    Pport(const Pport&) = delete;
    Pport& operator=(const Pport&) = delete;

    void start_offer();
    void stop_offer();
    bool is_offered() const;

    // Events of the port; their binding entries follow the offer.
    void register_event(Event_binding& event);
    void unregister_event(const Event_binding& event);
    // Transmits a payload queued for one binding entry of an event.
    void queue_event(std::uint16_t event_id, std::uint32_t entry, const Shared_payload& payload);

    // The logger through which the port's trace incidents are written.
    ara::log::Logger& logger() const noexcept;

    const eb::com::runtime::Service_id& service_id() const noexcept override { return service_; }
    const eb::com::runtime::Instance_id& instance_id() const noexcept override { return instance_; }
    connector::Service_interface_description description() const noexcept override {
        return description_;
    }
    Dispatch_result handle_request(std::uint16_t method_id, std::uint16_t call_id, Payload request,
                                   Reply_callable reply) override;
    void handle_update_request(std::uint16_t event_id) override;

private:
    friend class Method_dispatcher;
    void attach(Method_dispatcher& dispatcher);
    void detach(const Method_dispatcher& dispatcher);

    const eb::com::runtime::Service_id service_;
    const eb::com::runtime::Instance_id instance_;
    const connector::Service_interface_description description_;
    mutable std::mutex port_mutex_;  // guards everything below
    Method_dispatcher* dispatcher_{nullptr};
    std::vector<Event_binding*> events_;
    std::vector<Transport*> offered_on_;
    bool offered_{false};
};

}  // namespace ac::com::cpp_binding::skeleton
