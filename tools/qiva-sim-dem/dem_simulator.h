// The diagnostic event manager as a development machine needs it: it offers the operation
// cycle and listens to the daemon's four diagnostic monitors, handing every monitor action to
// a printer as one line of text.
//
// The cycle's State reads 1 (not started) until the start time has come and all four monitors
// are subscribed, then 0: the daemon sends the reports it kept back as soon as it reads 0, and
// an action sent before its monitor's subscription stands would be lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "binding/find_service.h"
#include "interfaces/dem/diagnostic_monitor.h"
#include "interfaces/dem/operation_cycle.h"

namespace qiva::tools {

constexpr const char* kOperationCycleInstance = "0";
constexpr std::size_t kMonitorCount = 4;

class Dem_simulator {
public:
    using Printer = std::function<void(const std::string& line)>;

    // Needs the runtime object. Offers the cycle (not started) and starts looking for the
    // monitors; print is called from runtime threads, one line at a time.
    Dem_simulator(Printer print, bool json);
    ~Dem_simulator();
    Dem_simulator(const Dem_simulator&) = delete;
    Dem_simulator& operator=(const Dem_simulator&) = delete;

    // Starts the cycle when it is due at `now`; true once it has started.
    bool start_cycle_if_due(std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::time_point start_at);
    std::size_t subscribed_monitors();

    // One monitor action as printed: "<instance> <action>", or a JSON document.
    static std::string action_line(const std::string& instance, std::uint8_t action, bool json);

private:
    using Monitor_proxy = ac::dm::dem::proxy::DiagnosticMonitorProxy;

    void monitors_found(const eb::com::runtime::Service_handle_container& handles);
    void watch(Monitor_proxy& proxy, const std::string& instance);

    const Printer print_;
    const bool json_;
    ac::dm::dem::skeleton::OperationCycleSkeleton cycle_;
    bool cycle_started_{false};  // only touched by start_cycle_if_due's caller
    std::mutex monitors_mutex_;  // guards monitors_ and subscribed_
    std::map<std::string, std::unique_ptr<Monitor_proxy>> monitors_;
    std::set<std::string> subscribed_;
    // Declared last: the search ends before the monitors it found go.
    ac::com::cpp_binding::proxy::Find_service_handle_ptr search_;
};

}  // namespace qiva::tools
