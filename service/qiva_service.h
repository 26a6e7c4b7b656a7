// The service controller: brings the core up, answers state-management requests, polls
// until a stop is requested and takes everything down in reverse order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/lib_qiva.h"
#include "platform/stm/component_client.h"
#include "service/clock.h"

namespace qiva::service {

// Lifecycle phases of the controller.
enum Phase : std::uint8_t {
    kPhaseInit = 0,
    kPhaseOn = 1,
    kPhasePreparingShutdown = 2,
    kPhaseShutdownPrepared = 3,
};

// Confirmation results for state-change requests.
enum State_change_result : std::uint8_t {
    kStateChanged = 0,
    kStateUnchanged = 1,
    kStateUnknown = 2,
};

constexpr const char* kServiceVersion = "1.28.0";
constexpr const char* kStateManagementComponent = "sm_client_qiva_service";

class Qiva_service {
public:
    Qiva_service(Lib_qiva_interface& lib, std::string instance_id);
    // Tests pass a clock of their own to drive the waits.
    Qiva_service(Lib_qiva_interface& lib, std::string instance_id, const Clock& clock);
    virtual ~Qiva_service();
    Qiva_service(const Qiva_service&) = delete;
    Qiva_service& operator=(const Qiva_service&) = delete;

    // Returns once a stop was requested and everything is withdrawn.
    void run();

    // 0 changed, 1 already there or not allowed now, 2 unknown state name.
    std::uint8_t change_state(const std::string& requested);
    void sm_notification_callback(const ara::stm::ComponentClient& client, unsigned int request,
                                  const std::string& requested);

    virtual void prepare_for_shutdown();

    const std::string& current_component_state() const noexcept { return component_state; }
    std::uint8_t current_phase() const noexcept { return phase; }

private:
    void poll_loop();

    Lib_qiva_interface* lib;
    const Clock* clock;
    bool dem_monitoring_started;
    std::string component_state;
    std::uint8_t phase;
    std::uint32_t key_status_counter;
    std::map<std::uint16_t, std::pair<std::uint8_t, std::uint8_t>> key_status;
    std::mutex key_status_mutex;  // guards key_status, key_status_counter and the statistics
    std::thread dem_thread;
    std::mutex dem_mutex;  // guards dem_monitoring_started and pending_dem_events
    std::vector<std::pair<std::uint32_t, std::uint8_t>> pending_dem_events;
    std::uint32_t tee_stat_count;
    std::uint32_t tee_stat_time;
    std::uint32_t tee_stat_count_delta;
    std::uint32_t tee_stat_time_delta;
};

}  // namespace qiva::service
