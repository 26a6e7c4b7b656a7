// A client of one service instance for applications and tests that know the instance by name:
// it calls methods and subscribes to events through the remote service of whichever transport
// knows the instance, so a call in the same process and one over the network take one path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/com/future.h"
#include "platform/com/payload.h"
#include "platform/com/remote_service.h"
#include "platform/com/service_handle.h"

namespace ac::com {

class Service_consumer {
public:
    // Needs the runtime object. Takes the first instance the runtime's finder knows now; when
    // none is known yet, the instance is looked for in this process (offered later or not).
    Service_consumer(eb::com::runtime::Service_id service, eb::com::runtime::Instance_id instance);
    explicit Service_consumer(const eb::com::runtime::Service_handle& handle);

    // Instance ids of the service known now; "*" matches any.
    static std::vector<eb::com::runtime::Instance_id> find(
        const eb::com::runtime::Service_id& service,
        const eb::com::runtime::Instance_id& instance = "*");

    bool is_available() const { return remote_->is_available(); }
    const eb::com::runtime::Service_handle& handle() const noexcept { return remote_->handle(); }
    Remote_service& remote() noexcept { return *remote_; }

    // Fails as Remote_service::call() describes.
    eb::com::Future<Method_reply> call(std::uint16_t method_id, cpp_binding::Payload request) {
        return remote_->call(method_id, std::move(request));
    }
    // A request without reply path (fire and forget); false when it was not taken.
    bool send(std::uint16_t method_id, cpp_binding::Payload request) {
        return remote_->send(method_id, std::move(request));
    }
    Event_subscription subscribe(std::uint16_t event_id,
                                 std::function<void(const cpp_binding::Payload&)> handler) {
        return remote_->subscribe(event_id, Event_callbacks{std::move(handler), nullptr});
    }
    Event_subscription subscribe(std::uint16_t event_id, Event_callbacks callbacks) {
        return remote_->subscribe(event_id, std::move(callbacks));
    }

private:
    std::unique_ptr<Remote_service> remote_;
};

}  // namespace ac::com
