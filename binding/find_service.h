// Finding service instances for proxies: once (the instances known now) or continuously (a
// handler told about every change of the matching instances until the search is stopped).
// Both write their trace incidents on the communication logger.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "binding/proxy_trace.h"
#include "platform/com/service_handle.h"

namespace ac::com::cpp_binding::proxy {

using Find_service_handler = std::function<void(eb::com::runtime::Service_handle_container)>;

// Deadline of a find-service handler in milliseconds; a slower one is traced.
inline constexpr std::uint32_t find_service_handler_deadline_ms = 500;

// The instances of the service known now ("*" matches any instance); "Find_service" traces
// the search and its handles.
eb::com::runtime::Service_handle_container find_service(
    const eb::com::runtime::Service_id& service, const eb::com::runtime::Instance_id& instance);

// A running continuous search. The handler runs on the search's own strand with the current
// list of handles whenever it changes (empty when the last instance has gone); an exception
// from it is traced and the search goes on.
class Find_service_handle {
public:
    Find_service_handle(eb::com::runtime::Service_id service,
                        eb::com::runtime::Instance_id instance, Find_service_handler handler);
    // Stops the search.
    ~Find_service_handle();
    Find_service_handle(const Find_service_handle&) = delete;
    Find_service_handle& operator=(const Find_service_handle&) = delete;

    // Ends the search; once it returns the handler runs no more (unless it is called from
    // inside the handler, which then finishes). A second call does nothing.
    void stop();
    std::uint64_t find_id() const noexcept { return find_id_; }

private:
    Proxy_identity identity_;
    std::uint64_t find_id_{0};
    std::atomic<bool> stopped_{false};
};

using Find_service_handle_ptr = std::shared_ptr<Find_service_handle>;

}  // namespace ac::com::cpp_binding::proxy
