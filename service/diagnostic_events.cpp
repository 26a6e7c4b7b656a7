// The controller's diagnostic-event reporting: the core's fault reports become MonitorAction
// events of the monitor of each fault, queued until the diagnostic event manager's operation
// cycle has started.
#include <algorithm>
#include <chrono>
#include <exception>

#include "core/qiva_api.h"
#include "platform/log/logging.h"
#include "service/qiva_service.h"
#include "service/stop_signal.h"

namespace qiva::service {
namespace {

using namespace std::chrono_literals;
using ac::dm::dem::proxy::OperationCycleProxy;
using ac::dm::types::MonitorActionType;
using ac::dm::types::OperationCycleStateType;

// The core's event index -> the instance id of the monitor that reports it.
struct Dem_event {
    std::uint32_t index;
    const char* monitor_instance;
};
constexpr Dem_event kDemEvents[] = {
    {0, "8466692"},  // a type id without key was asked for, or a container left some out
    {1, "8466690"},  // no container has ever been accepted
    {2, "8466691"},  // the key-set verification failed
    {3, "8466689"},  // the announced VIN differs from the last accepted container's
};

constexpr const char* kOperationCycleInstance = "0";
constexpr int kOperationCycleAttempts = 20;
constexpr auto kOperationCycleWaitStep = 200ms;
constexpr std::uint8_t kCycleStarted = static_cast<std::uint8_t>(OperationCycleStateType::kStarted);

}  // namespace

void handle_dem_event_callback(void* context, std::uint32_t event_index, std::uint8_t status) {
    if (context == nullptr) {
        return;
    }
    if (status >= 2) {
        ara::log::LogError() << "Qiva_service::handle_dem_event_callback: Invalid eventStatus: "
                             << status;
        return;
    }
    // Nothing may escape into the core, which holds its lock here.
    try {
        static_cast<Qiva_service*>(context)->report_dem_event(event_index, status);
    } catch (const std::exception& error) {
        ara::log::LogError() << "handle_dem_event_callback: " << error.what();
    } catch (...) {
        ara::log::LogError() << "handle_dem_event_callback: unknown exception";
    }
}

void Qiva_service::report_dem_event(std::uint32_t event_index, std::uint8_t status) {
    std::lock_guard<std::mutex> lock(dem_mutex);
    if (dem_monitoring_started) {
        send_dem_event(event_index, status);
    } else {
        queue_dem_event(event_index, status);
    }
}

void Qiva_service::send_dem_event(std::uint32_t event_index, std::uint8_t status) {
    const auto value = status != 0 ? MonitorActionType::kFailed : MonitorActionType::kPassed;
    const auto* event =
        std::find_if(std::begin(kDemEvents), std::end(kDemEvents),
                     [&](const Dem_event& known) { return known.index == event_index; });
    if (event != std::end(kDemEvents)) {
        for (auto& monitor : monitors) {
            if (monitor.instance_id() == event->monitor_instance) {
                monitor.MonitorAction.Send(value);
                ara::log::LogDebug()
                    << "QIVA DTC " << event->monitor_instance << " event status " << status;
                return;
            }
        }
    }
    ara::log::LogError() << "send_dem_event_error: Unknown eventId: " << event_index
                         << ", event status " << status;
}

// The queue is bounded: should the operation cycle never start, the core would otherwise add
// to it for the rest of the process's life. The newest reports are the ones kept.
void Qiva_service::queue_dem_event(std::uint32_t event_index, std::uint8_t status) {
    if (pending_dem_events.size() >= kPendingDemEventLimit) {
        pending_dem_events.pop_front();
        if (!pending_dem_events_overflowed) {
            pending_dem_events_overflowed = true;
            ara::log::LogError() << "queue_dem_event: more than " << kPendingDemEventLimit
                                 << " pending diagnostic events; dropping the oldest";
        }
    }
    pending_dem_events.emplace_back(event_index, status);
}

void Qiva_service::start_dem_monitoring(Run_progress& progress) {
    dem_wait_called_off = false;
    dem_thread = std::thread([this] { dm_start_monitoring(); });
    progress.dem_started = true;
    for (auto& monitor : monitors) {
        monitor.OfferService();
        ++progress.monitors_offered;
    }
    // Registered before the core is initialised, so that no report of its start-up is lost.
    qiva_set_event_callback(this, handle_dem_event_callback);
    dem_callback_registered = true;
}

void Qiva_service::stop_dem_monitoring(const Run_progress& progress) {
    if (progress.dem_started) {
        dem_wait_called_off = true;
        dem_thread.join();
    }
    for (std::size_t i = 0; i < progress.monitors_offered; ++i) {
        monitors[i].StopOfferService();
    }
    if (dem_callback_registered) {
        qiva_clear_event_callback();
        dem_callback_registered = false;
    }
}

void Qiva_service::dm_start_monitoring() {
    try {
        wait_for_operation_cycle();
        std::lock_guard<std::mutex> lock(dem_mutex);
        for (const auto& [event_index, status] : pending_dem_events) {
            send_dem_event(event_index, status);
        }
        pending_dem_events.clear();
        dem_monitoring_started = true;
    } catch (const std::exception& error) {
        ara::log::LogError() << "std::exception: " << error.what();
    } catch (...) {
        ara::log::LogError() << "Unknown exception in DM start monitoring";
    }
}

bool Qiva_service::dem_wait_over() const {
    return stop_requested != 0 || dem_wait_called_off;
}

// A wait called off by the controller's own stop sequence (after a failure of run(), not a
// stop signal) is not a failure of the diagnostic event manager and is not reported as one.
void Qiva_service::log_dem_wait_failure(const char* message) const {
    if (stop_requested != 0 || !dem_wait_called_off) {
        ara::log::LogError() << message;
    }
}

// The state the getter answers. The wait has no time limit of its own, but a stop ends it
// within one wait step (nothing), so that run() never waits for a peer that does not answer.
std::optional<std::uint8_t> Qiva_service::operation_cycle_state(OperationCycleProxy& proxy) const {
    auto state = proxy.State.Get();
    while (!state.wait_for(kOperationCycleWaitStep)) {
        if (dem_wait_over()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(state.get());
}

// Finds the operation cycle (20 attempts, 200 ms apart), then reads its State until it is 0
// (20 more reads, 200 ms apart). Returns normally in every case but an exception from the
// getter; the caller then flushes the queue.
void Qiva_service::wait_for_operation_cycle() {
    if (dem_wait_over()) {
        log_dem_wait_failure("Failed to find OperationCycleProxy");
        return;
    }
    std::unique_ptr<OperationCycleProxy> proxy;
    for (int attempt = 1; attempt <= kOperationCycleAttempts && !proxy; ++attempt) {
        const auto handles = OperationCycleProxy::FindService(kOperationCycleInstance);
        if (handles.empty()) {
            clock->sleep_for(kOperationCycleWaitStep);
        } else {
            proxy = std::make_unique<OperationCycleProxy>(handles.front());
        }
        if (!proxy && (dem_wait_over() || attempt == kOperationCycleAttempts)) {
            log_dem_wait_failure("Failed to find OperationCycleProxy");
            return;
        }
    }
    std::optional<std::uint8_t> state = operation_cycle_state(*proxy);
    for (int read = 0;
         read < kOperationCycleAttempts && state && *state != kCycleStarted && !dem_wait_over();
         ++read) {
        clock->sleep_for(kOperationCycleWaitStep);
        state = operation_cycle_state(*proxy);
    }
    if (!state || *state != kCycleStarted) {
        log_dem_wait_failure("Failed to get OperationCycleProxy State");
    }
}

}  // namespace qiva::service
