#include "tools/qiva-sim-dem/dem_simulator.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qiva::tools {
namespace {

using ac::dm::types::MonitorActionType;
using ac::dm::types::OperationCycleStateType;

// Sample capacity passed to each monitor subscription.
constexpr std::size_t kActionCapacity = 64;

}  // namespace

Dem_simulator::Dem_simulator(Printer print, bool json)
    : print_(std::move(print)),
      json_(json),
      cycle_(kOperationCycleInstance,
             ac::com::cpp_binding::Method_call_processing_mode::sequential) {
    // Set before offering so that no client can read a state other than stopped.
    cycle_.State.Update(OperationCycleStateType::kStopped);
    cycle_.OfferService();
    search_ = Monitor_proxy::StartFindService(
        [this](eb::com::runtime::Service_handle_container handles) { monitors_found(handles); },
        "*");
}

Dem_simulator::~Dem_simulator() {
    // Ending the search first means no monitors_found call can refill the map while it is being
    // emptied.
    search_.reset();
    std::map<std::string, std::unique_ptr<Monitor_proxy>> monitors;
    {
        std::lock_guard<std::mutex> lock(monitors_mutex_);
        monitors.swap(monitors_);
    }
    monitors.clear();  // waits for handlers still running, outside the lock they may want
    cycle_.StopOfferService();
}

std::string Dem_simulator::action_line(const std::string& instance, std::uint8_t action,
                                       bool json) {
    if (json) {
        return nlohmann::json{{"instance", instance}, {"action", action}}.dump();
    }
    return instance + " " + std::to_string(action);
}

bool Dem_simulator::start_cycle_if_due(std::chrono::steady_clock::time_point now,
                                       std::chrono::steady_clock::time_point start_at) {
    // Once started the cycle is never checked again: monitors that unsubscribe later do not stop
    // it.
    if (!cycle_started_ && now >= start_at && subscribed_monitors() == kMonitorCount) {
        cycle_.State.Update(OperationCycleStateType::kStarted);
        cycle_started_ = true;
    }
    return cycle_started_;
}

std::size_t Dem_simulator::subscribed_monitors() {
    std::lock_guard<std::mutex> lock(monitors_mutex_);
    return subscribed_.size();
}

// Runs on the search's strand: a proxy for each monitor that appeared, none for those gone.
void Dem_simulator::monitors_found(const eb::com::runtime::Service_handle_container& handles) {
    // Removed proxies are destroyed only after the lock is released, since destroying one waits
    // for its running handlers and the subscription handler takes monitors_mutex_.
    std::vector<std::unique_ptr<Monitor_proxy>> gone;
    std::vector<Monitor_proxy*> fresh;
    {
        std::lock_guard<std::mutex> lock(monitors_mutex_);
        for (auto known = monitors_.begin(); known != monitors_.end();) {
            const bool still_there =
                std::any_of(handles.begin(), handles.end(),
                            [&](const auto& handle) { return handle == known->second->handle(); });
            if (still_there) {
                ++known;
            } else {
                subscribed_.erase(known->first);
                gone.push_back(std::move(known->second));
                known = monitors_.erase(known);
            }
        }
        for (const auto& handle : handles) {
            // Keyed by instance id: a handle whose instance is already known keeps the existing
            // proxy and its subscription.
            if (monitors_.count(handle.instance_id()) == 0) {
                auto proxy = std::make_unique<Monitor_proxy>(handle);
                fresh.push_back(proxy.get());
                monitors_.emplace(handle.instance_id(), std::move(proxy));
            }
        }
    }
    gone.clear();
    // Handlers are installed outside the lock because they lock monitors_mutex_ themselves; the
    // pointers stay valid since only this strand removes proxies from the map.
    for (Monitor_proxy* proxy : fresh) {
        watch(*proxy, proxy->handle().instance_id());
    }
}

// The proxy outlives its handlers: destroying it waits for one that runs.
void Dem_simulator::watch(Monitor_proxy& proxy, const std::string& instance) {
    proxy.MonitorAction.SetSubscriptionStateChangeHandler(
        [this, instance](ac::com::Subscription_state state) {
            std::lock_guard<std::mutex> lock(monitors_mutex_);
            if (state == ac::com::Subscription_state::subscribed) {
                subscribed_.insert(instance);
            } else {
                subscribed_.erase(instance);
            }
        });
    // Capturing the proxy by reference relies on it outliving its handlers.
    proxy.MonitorAction.SetReceiveHandler([this, &proxy, instance] {
        proxy.MonitorAction.GetNewSamples(
            [&](const std::shared_ptr<const MonitorActionType>& action) {
                print_(action_line(instance, static_cast<std::uint8_t>(*action), json_));
            });
    });
    proxy.MonitorAction.Subscribe(kActionCapacity);
}

}  // namespace qiva::tools
