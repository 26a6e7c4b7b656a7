// A service instance that a transport knows how to reach: what a service finder hands out and
// what a remote service (and a proxy) is built from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/payload.h"

namespace ac::com {
class Consumer_transport;
}

namespace eb::com::runtime {

class Service_handle {
public:
    // endpoint is the transport's own text for where the instance is reached ("local" for the
    // in-process transport, "127.0.0.2:30501" for SOME/IP). offer tells one offer of the
    // instance from the next where a transport can (SOME/IP: a provider that restarted offers
    // anew at the same endpoint), so that a search sees the new one as a change; 0 elsewhere.
    Service_handle(Service_id service, Instance_id instance, std::string endpoint,
                   ac::com::Consumer_transport& transport, std::uint64_t offer = 0);

    const Service_id& service_id() const noexcept { return service_; }
    const Instance_id& instance_id() const noexcept { return instance_; }
    const std::string& endpoint() const noexcept { return endpoint_; }
    ac::com::Consumer_transport& transport() const noexcept { return *transport_; }
    std::uint64_t offer() const noexcept { return offer_; }
    // "<service id>:<instance id>@<endpoint>"
    std::string to_string() const;

    // Equal handles name the same instance at the same endpoint through the same offer.
    bool operator==(const Service_handle& other) const;
    bool operator!=(const Service_handle& other) const { return !(*this == other); }

private:
    Service_id service_;
    Instance_id instance_;
    std::string endpoint_;
    ac::com::Consumer_transport* transport_;  // lives as long as the runtime
    std::uint64_t offer_;
};

using Service_handle_container = std::vector<Service_handle>;

}  // namespace eb::com::runtime
