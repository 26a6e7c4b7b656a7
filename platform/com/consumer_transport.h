// The consumer side of the seam under the ports: what a transport tells the service finder
// about the instances it can reach, and how it builds a remote service for one of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/com/remote_service.h"
#include "platform/com/service_handle.h"

namespace ac::com {

class Consumer_transport {
public:
    virtual ~Consumer_transport() = default;

    // Instances known to be offered now; instance "*" matches any. Never waits on the network.
    virtual eb::com::runtime::Service_handle_container find(
        const eb::com::runtime::Service_id& service,
        const eb::com::runtime::Instance_id& instance) = 0;
    // Looks for the service actively (a network transport asks its peers) and calls on_change
    // on a runtime thread, never the caller's, whenever the instances matching it may have
    // changed. The id ends the watch through unwatch().
    virtual std::uint64_t watch(const eb::com::runtime::Service_id& service,
                                const eb::com::runtime::Instance_id& instance,
                                std::function<void()> on_change) = 0;
    // After it returns on_change runs no more (unless called from inside on_change).
    virtual void unwatch(std::uint64_t watch_id) = 0;
    // A remote service for a handle this transport produced, offered now or not.
    virtual std::unique_ptr<Remote_service> connect(
        const eb::com::runtime::Service_handle& handle) = 0;

protected:
    Consumer_transport() = default;
    Consumer_transport(const Consumer_transport&) = default;
    Consumer_transport& operator=(const Consumer_transport&) = default;
};

}  // namespace ac::com
