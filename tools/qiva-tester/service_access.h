// Finding service instances through the runtime's service finder, as any client does, with
// waits bounded by the tester's time-out and ended early by a stop request (a signal).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "platform/com/future.h"
#include "platform/com/service_handle.h"
#include "tools/qiva-tester/watch_table.h"

namespace qiva::tester {

struct Wait_limits {
    std::chrono::milliseconds timeout;
    const std::atomic<bool>* stop = nullptr;  // null: nothing stops a wait early
};

// Calls wait_ready(slice) with slices of at most 100 ms until it returns true (true), the time
// is up or a stop is requested (false).
bool wait_in_slices(std::chrono::milliseconds timeout, const std::atomic<bool>* stop,
                    const std::function<bool(std::chrono::milliseconds slice)>& wait_ready);

template <typename T>
bool wait_for_future(const eb::com::Future<T>& future, const Wait_limits& limits) {
    return wait_in_slices(limits.timeout, limits.stop,
                          [&](std::chrono::milliseconds slice) { return future.wait_for(slice); });
}

// The first handle the finder knows for the instance within the limits.
std::optional<eb::com::runtime::Service_handle> find_instance(
    const eb::com::runtime::Service_id& service, const eb::com::runtime::Instance_id& instance,
    const Wait_limits& limits);

// Every instance of the services the finder knows once all the listed instances were seen or
// the limits end, in the order of the list (instances not listed after the listed ones).
eb::com::runtime::Service_handle_container find_offered(
    const std::vector<Offered_service>& services, const Wait_limits& limits);

}  // namespace qiva::tester
