/*
 * Builds a consumer's remote service from a handle. The constructor that takes a service and an
 * instance first resolves them to a handle, and the handle's transport then connects it. find
 * lists the instance ids that the runtime's finder knows at the moment of the call.
 */
#include "platform/com/service_consumer.h"

#include <utility>

#include "platform/com/component_singleton.h"
#include "platform/com/consumer_transport.h"

namespace ac::com {
namespace {

eb::com::runtime::Service_handle resolve(const eb::com::runtime::Service_id& service,
                                         const eb::com::runtime::Instance_id& instance) {
    runtime::Component_singleton& runtime = runtime::Component_singleton::instance();
    eb::com::runtime::Service_handle_container found =
        runtime.get_service_finder().find(service, instance);
    // When the finder knows several instances, the first in its order wins. When it knows none,
    // the in-process transport supplies the handle, so a consumer can be built before its instance
    // is offered.
    if (!found.empty()) {
        return found.front();
    }
    return runtime.in_process_transport().handle_for(service, instance);
}

}  // namespace

Service_consumer::Service_consumer(eb::com::runtime::Service_id service,
                                   eb::com::runtime::Instance_id instance)
    : Service_consumer(resolve(service, instance)) {}

Service_consumer::Service_consumer(const eb::com::runtime::Service_handle& handle)
    : remote_(handle.transport().connect(handle)) {}

std::vector<eb::com::runtime::Instance_id> Service_consumer::find(
    const eb::com::runtime::Service_id& service, const eb::com::runtime::Instance_id& instance) {
    std::vector<eb::com::runtime::Instance_id> ids;
    for (const auto& handle :
         runtime::Component_singleton::instance().get_service_finder().find(service, instance)) {
        ids.push_back(handle.instance_id());
    }
    return ids;
}

}  // namespace ac::com
