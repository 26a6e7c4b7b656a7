// The seam under the ports: a transport makes offered service instances reachable by clients
// and carries their event payloads. The in-process transport ships with the runtime; network
// transports register with the runtime under the same interface.
#pragma once

#include <cstdint>

#include "platform/com/payload.h"

namespace ac::com {

// An offered service instance as a transport sees it (implemented by the provided port).
class Service_provider {
public:
    virtual const eb::com::runtime::Service_id& service_id() const noexcept = 0;
    virtual const eb::com::runtime::Instance_id& instance_id() const noexcept = 0;
    virtual connector::Service_interface_description description() const noexcept = 0;
    // Hands a request to the instance's method dispatcher. False when the instance does not
    // dispatch that method now (unknown method id, or dispatching stopped); the reply is then
    // never called. An empty reply marks a request that expects no answer.
    virtual bool handle_request(std::uint16_t method_id, std::uint16_t call_id,
                                cpp_binding::Payload request,
                                cpp_binding::Reply_callable reply) = 0;
    // A subscriber asks for the current value of an event.
    virtual void handle_update_request(std::uint16_t event_id) = 0;

protected:
    ~Service_provider() = default;
};

class Transport {
public:
    virtual ~Transport() = default;
    // The provider stays valid until stop_offer() for it has returned.
    virtual void offer(Service_provider& provider) = 0;
    virtual void stop_offer(Service_provider& provider) = 0;
    virtual void send_event(const Service_provider& provider, std::uint16_t event_id,
                            const cpp_binding::Shared_payload& payload) = 0;
};

}  // namespace ac::com
