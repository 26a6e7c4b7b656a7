// The client side of one remote service instance. A generated proxy derives from
// Proxy<Interface> and owns its fields and events; it is built from a handle that a find
// returned. Example:
//
//   class My_proxy : public ara::com::internal::proxy::Proxy<My_interface> {
//   public:
//       explicit My_proxy(const HandleType& handle) : Proxy(handle) {}
//       ac::com::cpp_binding::proxy::Field<std::uint8_t> State{*this, {0, 1, 0}};
//   };
//
//   auto handles = My_proxy::FindService("0");
//   My_proxy proxy(handles.front());
//   std::uint8_t state = proxy.State.Get().get();
//
// Destroying a proxy ends its subscriptions; see proxy_event.h for what happens to handler
// jobs still queued or running then.
#pragma once

#include <memory>
#include <utility>

#include "binding/find_service.h"
#include "binding/proxy_trace.h"
#include "platform/com/payload.h"
#include "platform/com/remote_service.h"
#include "platform/com/service_handle.h"

namespace ac::com::cpp_binding::proxy {

class Proxy_base {
public:
    virtual ~Proxy_base();
    Proxy_base(const Proxy_base&) = delete;
    Proxy_base& operator=(const Proxy_base&) = delete;

    const eb::com::runtime::Service_handle& handle() const noexcept { return remote_->handle(); }
    Remote_service& remote() noexcept { return *remote_; }
    const Proxy_identity& identity() const noexcept { return identity_; }
    connector::Service_interface_description description() const noexcept { return description_; }

protected:
    // Throws ac::com::Invalid_argument_exception for a handle of another service.
    Proxy_base(const eb::com::runtime::Service_handle& handle,
               const eb::com::runtime::Service_id& service,
               connector::Service_interface_description description);

private:
    Proxy_identity identity_;
    connector::Service_interface_description description_;
    std::unique_ptr<Remote_service> remote_;
};

}  // namespace ac::com::cpp_binding::proxy

namespace ara::com::internal::proxy {

// Base of a generated proxy; Interface names the service (static service_id) and its port
// description (static port_description).
template <typename Interface>
class Proxy : public ac::com::cpp_binding::proxy::Proxy_base {
public:
    using HandleType = eb::com::runtime::Service_handle;

    // The instances known now ("*" matches any).
    static eb::com::runtime::Service_handle_container FindService(
        const eb::com::runtime::Instance_id& instance) {
        return ac::com::cpp_binding::proxy::find_service(Interface::service_id, instance);
    }
    // A continuous search, ended by StopFindService or by releasing the handle.
    static ac::com::cpp_binding::proxy::Find_service_handle_ptr StartFindService(
        ac::com::cpp_binding::proxy::Find_service_handler handler,
        eb::com::runtime::Instance_id instance) {
        return std::make_shared<ac::com::cpp_binding::proxy::Find_service_handle>(
            Interface::service_id, std::move(instance), std::move(handler));
    }
    static void StopFindService(ac::com::cpp_binding::proxy::Find_service_handle& handle) {
        handle.stop();
    }

protected:
    explicit Proxy(const HandleType& handle)
        : Proxy_base(handle, Interface::service_id, Interface::port_description) {}
};

}  // namespace ara::com::internal::proxy
