#include "service/qiva_service.h"

#include <chrono>

#include "core/qiva_api.h"
#include "platform/log/logging.h"
#include "service/stop_signal.h"

namespace qiva::service {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStateOn = "kOn";
constexpr const char* kStatePrepareShutdown = "kPrepSD";
constexpr int kCriticalTaskWaits = 100;
constexpr auto kCriticalTaskWaitStep = 100ms;
constexpr auto kPollPeriod = 1s;

}  // namespace

Qiva_service::Qiva_service(Lib_qiva_interface& lib_, std::string instance_id)
    : Qiva_service(lib_, std::move(instance_id), system_clock()) {}

Qiva_service::Qiva_service(Lib_qiva_interface& lib_, std::string /*instance_id*/,
                           const Clock& clock_)
    : lib(&lib_),
      clock(&clock_),
      dem_monitoring_started(false),
      component_state("kInit"),
      phase(kPhaseInit),
      key_status_counter(0),
      tee_stat_count(0),
      tee_stat_time(0),
      tee_stat_count_delta(0),
      tee_stat_time_delta(0) {}

// run() has joined every thread and withdrawn every offer before the controller goes away.
Qiva_service::~Qiva_service() = default;

void Qiva_service::run() {
    ara::log::LogInfo() << "QIVA service starting (v" << kServiceVersion << ")";
    qiva_init();
    ara::log::LogInfo() << "QIVA service started";
    component_state = kStateOn;
    phase = kPhaseOn;

    ara::stm::StateCallback callback = [this](const ara::stm::ComponentClient& client,
                                              unsigned int request, const std::string& state) {
        sm_notification_callback(client, request, state);
    };
    std::unique_ptr<ara::stm::ComponentClient> state_client =
        ara::stm::createComponentClient(kStateManagementComponent, callback);
    ara::log::LogInfo() << "Callback with state notification library defined ("
                        << kStateManagementComponent << ")";

    poll_loop();

    ara::log::LogInfo() << "QIVA service stopping";
    qiva_deinit();
    ara::log::LogInfo() << "QIVA Service stopped";
    state_client.reset();
}

void Qiva_service::poll_loop() {
    while (stop_requested == 0) {
        clock->sleep_for(kPollPeriod);
    }
}

void Qiva_service::sm_notification_callback(const ara::stm::ComponentClient& client,
                                            unsigned int request, const std::string& requested) {
    ara::log::LogInfo() << "sm_notification_callback: received request for state change: "
                        << component_state << " --> " << requested;
    const std::uint8_t result =
        requested == component_state ? std::uint8_t{kStateUnchanged} : change_state(requested);
    client.ConfirmComponentState(request, requested, result);
    ara::log::LogInfo() << "Confirmed changed component state: " << requested
                        << " (with res=" << result << ")";
}

std::uint8_t Qiva_service::change_state(const std::string& requested) {
    ara::log::LogInfo() << "Performing change of state: " << component_state << " --> "
                        << requested;
    if (requested == kStatePrepareShutdown) {
        if (phase == kPhasePreparingShutdown || phase == kPhaseShutdownPrepared) {
            return kStateUnchanged;
        }
        phase = kPhasePreparingShutdown;
        prepare_for_shutdown();
        component_state = kStatePrepareShutdown;
        return kStateChanged;
    }
    if (requested == kStateOn) {
        if (phase == kPhaseOn) {
            return kStateUnchanged;
        }
        qiva_block_critical_tasks(0);
        phase = kPhaseOn;
        component_state = kStateOn;
        return kStateChanged;
    }
    return kStateUnknown;
}

void Qiva_service::prepare_for_shutdown() {
    ara::log::LogInfo() << "prepare_for_shutdown(): started";
    qiva_block_critical_tasks(1);
    int count = kCriticalTaskWaits;
    while (qiva_isCriticalTaskRunning() != 0 && count > 0) {
        ara::log::LogInfo() << "prepare_for_shutdown(): qiva_isCriticalTaskRunning==true count= "
                            << count;
        clock->sleep_for(kCriticalTaskWaitStep);
        --count;
    }
    if (count == 0) {
        ara::log::LogWarn()
            << "prepare_for_shutdown(): timed out during waiting for critical task to finish";
    }
    phase = kPhaseShutdownPrepared;
    ara::log::LogInfo() << "prepare_for_shutdown(): done";
}

}  // namespace qiva::service
