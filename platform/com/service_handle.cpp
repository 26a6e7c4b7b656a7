/*
 * Holds the fields that identify one reachable instance, formats them as text and compares them.
 */
#include "platform/com/service_handle.h"

#include <utility>

namespace eb::com::runtime {

Service_handle::Service_handle(Service_id service, Instance_id instance, std::string endpoint,
                               ac::com::Consumer_transport& transport, std::uint64_t offer)
    : service_(std::move(service)),
      instance_(std::move(instance)),
      endpoint_(std::move(endpoint)),
      transport_(&transport),
      offer_(offer) {}

std::string Service_handle::to_string() const {
    return service_ + ":" + instance_ + "@" + endpoint_;
}

bool Service_handle::operator==(const Service_handle& other) const {
    // Transports are compared by address. The same ids and endpoint seen through two transports
    // give unequal handles.
    return transport_ == other.transport_ && service_ == other.service_ &&
           instance_ == other.instance_ && endpoint_ == other.endpoint_ && offer_ == other.offer_;
}

}  // namespace eb::com::runtime
