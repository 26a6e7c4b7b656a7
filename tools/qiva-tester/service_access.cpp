/*
 * Runs the service finder's continuous searches and waits on their results with bounded, stoppable
 * waits. A Searches object starts one search per service. Each search callback stores that
 * service's latest handle list in a shared Sightings block and wakes waiters. The waiting thread
 * holds the block's mutex and re-checks a caller's condition in slices through wait_in_slices.
 * find_instance and find_offered each build a Searches, wait on it and return a copy of what was
 * seen, and the searches stop when that object is destroyed at the end of the call.
 */
#include "tools/qiva-tester/service_access.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/com/component_singleton.h"

namespace qiva::tester {
namespace {

using eb::com::runtime::Service_handle;
using eb::com::runtime::Service_handle_container;

// Upper bound on one wait, so a stop request is noticed within about this long even when no search
// reports anything.
constexpr std::chrono::milliseconds max_slice{100};

// What the searches have reported, per service id.
struct Sightings {
    std::mutex sightings_mutex;  // guards by_service
    std::condition_variable changed;
    // One slot per service, indexed like the list passed to Searches; each report replaces its
    // slot with the finder's newest list rather than appending to it.
    std::vector<Service_handle_container> by_service;
};

// Continuous searches, one per service, ended when the object goes away.
class Searches {
public:
    Searches(const std::vector<Offered_service>& services, const std::string& instance)
        : finder_(ac::com::runtime::Component_singleton::instance().get_service_finder()) {
        // Sized before any search starts, so a callback's index is always in range.
        sightings_->by_service.resize(services.size());
        for (std::size_t index = 0; index < services.size(); ++index) {
            // Each callback holds its own reference to the shared block, so a report that arrives
            // while Searches is being destroyed still has a live block to write to.
            std::shared_ptr<Sightings> sightings = sightings_;
            ids_.push_back(finder_.start_find(
                services[index].service_id, instance,
                [sightings, index](Service_handle_container handles) {
                    {
                        std::lock_guard<std::mutex> lock(sightings->sightings_mutex);
                        sightings->by_service[index] = std::move(handles);
                    }
                    // Notified after the lock is released, so a woken waiter can take the mutex at
                    // once.
                    sightings->changed.notify_all();
                }));
        }
    }
    // Stops every search the constructor started, by the ids the finder returned.
    ~Searches() {
        for (const std::uint64_t id : ids_) {
            finder_.stop_find(id);
        }
    }
    // Copying would leave two objects stopping the same search ids.
    Searches(const Searches&) = delete;
    Searches& operator=(const Searches&) = delete;

    // Waits until done(by_service) holds or the limits end; returns what was seen by then.
    std::vector<Service_handle_container> wait(
        const Wait_limits& limits,
        const std::function<bool(const std::vector<Service_handle_container>&)>& done) {
        // The lock is released only inside wait_for, so done always sees by_service without a
        // callback changing it under it.
        std::unique_lock<std::mutex> lock(sightings_->sightings_mutex);
        // wait_for with a predicate returns the predicate's value, so a slice that ends with done
        // still false makes wait_in_slices try another slice.
        wait_in_slices(limits.timeout, limits.stop, [&](std::chrono::milliseconds slice) {
            return sightings_->changed.wait_for(lock, slice,
                                                [&] { return done(sightings_->by_service); });
        });
        // Copied while still locked: callers get a snapshot that later reports do not change.
        return sightings_->by_service;
    }

private:
    ac::com::runtime::Service_finder& finder_;
    std::shared_ptr<Sightings> sightings_ = std::make_shared<Sightings>();
    std::vector<std::uint64_t> ids_;
};

// True when any handle names exactly this instance id; an empty list gives false.
bool has_instance(const Service_handle_container& handles, const std::string& instance) {
    return std::any_of(handles.begin(), handles.end(), [&](const Service_handle& handle) {
        return handle.instance_id() == instance;
    });
}

}  // namespace

bool wait_in_slices(std::chrono::milliseconds timeout, const std::atomic<bool>* stop,
                    const std::function<bool(std::chrono::milliseconds slice)>& wait_ready) {
    // The deadline is fixed once on the steady clock, so slices never extend the total wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (stop != nullptr && stop->load()) {
            return false;
        }
        // Rounded up, so 0.4 ms left becomes 1 ms rather than 0 and the last short slice still
        // waits.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining <= std::chrono::milliseconds(0)) {
            // With no time left the condition still gets one zero-length check, so a result ready
            // right at the deadline counts as success.
            return wait_ready(std::chrono::milliseconds(0));
        }
        // With a 250 ms time-out the slices are about 100, 100 and 50 ms, then one zero-length
        // check.
        if (wait_ready(std::min(remaining, max_slice))) {
            return true;
        }
    }
}

std::optional<Service_handle> find_instance(const eb::com::runtime::Service_id& service,
                                            const eb::com::runtime::Instance_id& instance,
                                            const Wait_limits& limits) {
    // The search is for this one instance, so the first non-empty report ends the wait and its
    // first handle is returned.
    Searches searches({{service, {instance}}}, instance);
    const auto seen = searches.wait(limits, [](const std::vector<Service_handle_container>& all) {
        return !all.front().empty();
    });
    if (seen.front().empty()) {
        return std::nullopt;
    }
    return seen.front().front();
}

Service_handle_container find_offered(const std::vector<Offered_service>& services,
                                      const Wait_limits& limits) {
    // Searched with "*" so that reports can hold instances beyond the listed ones.
    Searches searches(services, "*");
    const auto seen =
        searches.wait(limits, [&](const std::vector<Service_handle_container>& by_service) {
            // Done only when every listed instance of every service has been reported; a service
            // with an empty list adds no condition, so if all lists are empty the first check
            // already succeeds.
            for (std::size_t index = 0; index < services.size(); ++index) {
                for (const std::string& instance : services[index].instances) {
                    if (!has_instance(by_service[index], instance)) {
                        return false;
                    }
                }
            }
            return true;
        });
    // Per service, listed instances come first in list order, then unlisted ones in the finder's
    // order; for listed {"1"} and seen {"2","1"} the result is 1, then 2.
    Service_handle_container ordered;
    for (std::size_t index = 0; index < services.size(); ++index) {
        for (const std::string& instance : services[index].instances) {
            for (const Service_handle& handle : seen[index]) {
                if (handle.instance_id() == instance) {
                    ordered.push_back(handle);
                }
            }
        }
        for (const Service_handle& handle : seen[index]) {
            const auto& listed = services[index].instances;
            if (std::find(listed.begin(), listed.end(), handle.instance_id()) == listed.end()) {
                ordered.push_back(handle);
            }
        }
    }
    return ordered;
}

}  // namespace qiva::tester
