// The provider side of the seam under the ports: a transport makes offered service instances
// reachable by clients and carries their event payloads. The in-process transport ships with
// the runtime; network transports register with the runtime under the same interface.
#pragma once

#include <cstdint>

#include "platform/com/payload.h"

namespace ac::com {

// What an offered instance answers when a transport hands it a request; the transport picks
// its own return code from it.
enum class Dispatch_result : std::uint8_t {
    accepted,        // posted to the method's processor; the reply follows (if one is expected)
    unknown_method,  // the service has no method with that id
    not_ready,       // a known method, but the instance is being withdrawn or not started
};

// An offered service instance as a transport sees it (implemented by the provided port).
class Service_provider {
public:
    virtual const eb::com::runtime::Service_id& service_id() const noexcept = 0;
    virtual const eb::com::runtime::Instance_id& instance_id() const noexcept = 0;
    virtual connector::Service_interface_description description() const noexcept = 0;
    // Hands a request to the instance's method dispatcher. Never blocks and never runs the
    // method on the calling thread. The reply is called only for an accepted request; an empty
    // reply marks a request that expects no answer.
    virtual Dispatch_result handle_request(std::uint16_t method_id, std::uint16_t call_id,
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
    // offer() and stop_offer() are barriers: once stop_offer() has returned, the transport is
    // not handing a request to the provider and never will again. Neither holds a lock across
    // socket I/O. The provider stays valid until stop_offer() for it has returned.
    virtual void offer(Service_provider& provider) = 0;
    virtual void stop_offer(Service_provider& provider) = 0;
    // Queues the payload for the event's subscribers. Never blocks and never calls back into
    // the caller: the key-status poll sends events with the core lock held.
    virtual void send_event(const Service_provider& provider, std::uint16_t event_id,
                            const cpp_binding::Shared_payload& payload) = 0;
};

}  // namespace ac::com
