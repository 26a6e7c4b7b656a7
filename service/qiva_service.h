// The service controller: owns every offered service, the immobilizer client and the four
// diagnostic monitors; brings the core up, answers state-management requests, polls the
// trusted application's key status until a stop is requested and takes everything down in
// reverse order. Diagnostic events of the core are queued until the diagnostic event
// manager's operation cycle has started, then sent on the monitors.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/skeleton.h"
#include "core/lib_qiva.h"
#include "diag/diag_adapters.h"
#include "interfaces/applservices/applservices_impl.h"
#include "interfaces/dem/diagnostic_monitor_impl.h"
#include "interfaces/dem/operation_cycle.h"
#include "interfaces/diagservices/diagservices_impl.h"
#include "interfaces/typeidaccess/typeidaccess_impl.h"
#include "platform/stm/component_client.h"
#include "service/clock.h"
#include "service/immobilizer_client.h"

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
constexpr std::size_t kOfferedServiceCount = 13;
constexpr std::size_t kMonitorCount = 4;
// The control unit's identification string, looked up under the platform's file root.
constexpr const char* kPexorIdPath = "/data/target/zt_ids/pexor_string.bin";
// Reports kept while the operation cycle has not started; beyond, the oldest are dropped.
constexpr std::size_t kPendingDemEventLimit = 1024;

class Qiva_service;

// The core's event callback (context: the controller): queues or sends one report. Runs with
// the core lock held, on whichever thread is in the core.
void handle_dem_event_callback(void* context, std::uint32_t event_index, std::uint8_t status);

class Qiva_service {
public:
    Qiva_service(Lib_qiva_interface& lib, std::string instance_id);
    // Tests pass a clock of their own to drive the waits.
    Qiva_service(Lib_qiva_interface& lib, std::string instance_id, const Clock& clock);
    // Joins dem_thread should run() not have done so.
    virtual ~Qiva_service();
    Qiva_service(const Qiva_service&) = delete;
    Qiva_service& operator=(const Qiva_service&) = delete;

    // Sends one report on its monitor's MonitorAction event.
    virtual void send_dem_event(std::uint32_t event_index, std::uint8_t status);
    // Keeps one report until the operation cycle has started.
    virtual void queue_dem_event(std::uint32_t event_index, std::uint8_t status);
    // Waits for the operation cycle's State to read 0, or gives up; see the definition.
    virtual void wait_for_operation_cycle();

    // Returns once a stop was requested and everything is withdrawn. A failure of any step
    // is logged once, and whatever was brought up is taken down in the same order as on a
    // stop; it returns normally then, too.
    void run();

    // 0 changed, 1 already there or not allowed now, 2 unknown state name.
    std::uint8_t change_state(const std::string& requested);
    void sm_notification_callback(const ara::stm::ComponentClient& client, unsigned int request,
                                  const std::string& requested);

    virtual void prepare_for_shutdown();

    // One key-status poll: true when the trusted application answered. Sends the
    // key-type-updated events for type ids whose markers moved since the last poll.
    bool update_key_status();

    // Reads the identification string file and announces it to the core.
    void announce_pexor_id(const std::string& path);

    const std::string& current_component_state() const noexcept { return component_state; }
    std::uint8_t current_phase() const noexcept { return phase; }
    // The services in the order they are offered (and withdrawn in reverse).
    std::array<ac::com::cpp_binding::skeleton::Skeleton_base*, kOfferedServiceCount>
    offer_order() noexcept;
    // The monitors in construction (and offer) order.
    std::array<ac::dm::dem::DiagnosticMonitorSkeleton_impl, kMonitorCount>&
    dem_monitors() noexcept {
        return monitors;
    }
    Immobilizer_client& immobilizer() noexcept { return immobilizer_client; }

private:
    friend void handle_dem_event_callback(void*, std::uint32_t, std::uint8_t);

    struct Poll_statistics {
        std::uint32_t count_delta;
        std::uint32_t time_delta;
    };
    // What run() has brought up so far, so that a failure takes back exactly that.
    struct Run_progress {
        bool dem_started{false};
        std::size_t monitors_offered{0};
        bool core_initialised{false};
        std::size_t services_offered{0};
    };

    void start_dem_monitoring(Run_progress& progress);
    void stop_dem_monitoring(const Run_progress& progress);
    void dm_start_monitoring();
    void report_dem_event(std::uint32_t event_index, std::uint8_t status);
    bool dem_wait_over() const;
    void log_dem_wait_failure(const char* message) const;
    std::optional<std::uint8_t> operation_cycle_state(
        ac::dm::dem::proxy::OperationCycleProxy& proxy) const;
    void offer_services(Run_progress& progress);
    void withdraw_services(const Run_progress& progress);
    void poll_loop();
    bool apply_key_status(std::uint32_t length);
    void key_status_failure(const char* message) const;
    Poll_statistics poll_statistics();

    Lib_qiva_interface* lib;
    const Clock* clock;
    bool dem_monitoring_started;
    std::string component_state;
    std::uint8_t phase;
    std::uint32_t key_status_counter;
    std::map<std::uint16_t, std::pair<std::uint8_t, std::uint8_t>> key_status;
    // The last key-status update failed (guarded by key_status_mutex).
    bool key_status_failing{false};
    zet::services::diag::r_c00d::Routine_get_pss_hash_impl routine_get_pss_hash;
    interfaces::typeidaccess::Typeidaccess_impl typeid_access;
    interfaces::applservices::ApplServices_impl appl_services;
    interfaces::diagservices::DiagServices_impl diag_services;
    zet::services::diag::d_2c55::Get_qiva_vin_impl did_get_vin;
    zet::services::diag::d_2c56::Did_get_training_counter_impl did_get_training_counter;
    zet::services::diag::d_2c60::Did_get_key_list_impl did_get_key_list;
    zet::services::diag::d_2c57::Did_get_missing_key_list_impl did_get_missing_key_list;
    zet::services::diag::r_c00b::Routine_check_verification_hash_impl
        routine_check_verification_hash;
    zet::services::diag::r_c00c::Routine_get_identity_hash_impl routine_get_identity_hash;
    zet::services::diag::r_c00f::Routine_get_status_impl routine_get_status;
    zet::services::diag::r_c00a::Routine_handle_dlc_impl routine_handle_dlc;
    zet::services::diag::r_0648::Routine_debug_impl routine_debug;
    Immobilizer_client immobilizer_client;
    std::array<ac::dm::dem::DiagnosticMonitorSkeleton_impl, kMonitorCount> monitors;
    std::mutex key_status_mutex;  // guards the map, its counter, the failure flag and statistics
    std::thread dem_thread;
    // Set by the stop sequence: ends the operation-cycle wait also when no stop signal came.
    std::atomic<bool> dem_wait_called_off{false};
    bool dem_callback_registered{false};
    std::mutex dem_mutex;  // guards dem_monitoring_started and pending_dem_events
    std::deque<std::pair<std::uint32_t, std::uint8_t>> pending_dem_events;
    bool pending_dem_events_overflowed{false};
    std::uint32_t tee_stat_count;
    std::uint32_t tee_stat_time;
    std::uint32_t tee_stat_count_delta;
    std::uint32_t tee_stat_time_delta;
};

}  // namespace qiva::service
