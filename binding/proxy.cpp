/*
 * Builds and destroys the proxy base. The handle is checked against the expected service, then the
 * handle's transport connects to the remote instance, and a lifecycle trace records the new proxy.
 */
#include "binding/proxy.h"

#include "platform/com/com_exceptions.h"
#include "platform/com/consumer_transport.h"
#include "platform/log/com_logger.h"

namespace ac::com::cpp_binding::proxy {
namespace {

const eb::com::runtime::Service_handle& checked(const eb::com::runtime::Service_handle& handle,
                                                const eb::com::runtime::Service_id& service) {
    if (handle.service_id() != service) {
        throw Invalid_argument_exception("A handle of " + handle.service_id() +
                                         " cannot build a proxy of " + service);
    }
    return handle;
}

}  // namespace

// The check runs in identity_'s initializer, the first member, so a handle of another service
// throws before transport().connect is called.
Proxy_base::Proxy_base(const eb::com::runtime::Service_handle& handle,
                       const eb::com::runtime::Service_id& service,
                       connector::Service_interface_description description)
    : identity_{service, checked(handle, service).instance_id(), trace::Trace_logger(logger())},
      description_(description),
      remote_(handle.transport().connect(handle)) {
    trace::emit(identity_.logger, level::lifecycle, [&] {
        nlohmann::json incident =
            trace::port_record(trace::kind::service_proxy_constructed, identity_.link());
        // Both of these fields are written as the string "1" in every construction trace.
        incident["4_struct4bytes"] = "1";
        incident["5_utf8simple"] = "1";
        return trace::document(std::move(incident));
    });
}

Proxy_base::~Proxy_base() = default;

}  // namespace ac::com::cpp_binding::proxy
