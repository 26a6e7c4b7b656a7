#include "service/qiva_service.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/qiva_api.h"
#include "platform/log/logging.h"
#include "service/exception_log.h"
#include "service/key_status_record.h"
#include "service/stop_signal.h"

namespace qiva::service {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStateOn = "kOn";
constexpr const char* kStatePrepareShutdown = "kPrepSD";
constexpr int kCriticalTaskWaits = 100;
constexpr auto kCriticalTaskWaitStep = 100ms;
constexpr auto kPollPeriod = 1s;
// A poll whose duration or trusted-application statistics pass these is worth a log line.
constexpr long kSlowPollMicroseconds = 9999;
constexpr std::uint32_t kBusyCommandCount = 9;
constexpr std::uint32_t kBusyTeeMicroseconds = 9999;
// Far more than the records of every type id the trusted application can know; a larger
// length is not believed, and the data query is left to fail on the smaller buffer.
constexpr std::uint32_t kMaxKeyStatusLength = 64 * 1024;
// Every monitor runs its (trivial) InitMonitor calls in parallel.
constexpr auto kMonitorMode = ac::com::cpp_binding::Method_call_processing_mode::parallel;

// Runs with the core lock held, on whichever thread is in the core; nothing may escape into
// the core from here.
void key_state_callback(void* context) {
    if (context == nullptr) {
        return;
    }
    try {
        static_cast<Qiva_service*>(context)->update_key_status();
    } catch (const std::exception& error) {
        ara::log::LogError() << "key_state_callback: " << error.what();
    } catch (...) {
        ara::log::LogError() << "key_state_callback: unknown exception";
    }
}

}  // namespace

Qiva_service::Qiva_service(Lib_qiva_interface& lib_, std::string instance_id)
    : Qiva_service(lib_, std::move(instance_id), system_clock()) {}

Qiva_service::Qiva_service(Lib_qiva_interface& lib_, std::string instance_id, const Clock& clock_)
    : lib(&lib_),
      clock(&clock_),
      dem_monitoring_started(false),
      component_state("kInit"),
      phase(kPhaseInit),
      key_status_counter(0),
      routine_get_pss_hash(instance_id, lib_),
      typeid_access(instance_id, lib_),
      appl_services(instance_id, lib_),
      diag_services(instance_id, lib_),
      did_get_vin(instance_id, lib_),
      did_get_training_counter(instance_id, lib_),
      did_get_key_list(instance_id, lib_),
      did_get_missing_key_list(instance_id, lib_),
      routine_check_verification_hash(instance_id, lib_),
      routine_get_identity_hash(instance_id, lib_),
      routine_get_status(instance_id, lib_),
      routine_handle_dlc(instance_id, lib_),
      routine_debug(instance_id, lib_),
      immobilizer_client(lib_),
      monitors{{{"8466690", kMonitorMode},
                {"8466691", kMonitorMode},
                {"8466689", kMonitorMode},
                {"8466692", kMonitorMode}}},
      tee_stat_count(0),
      tee_stat_time(0),
      tee_stat_count_delta(0),
      tee_stat_time_delta(0) {
    qiva_set_key_state_callback(this, key_state_callback);
}

// run() has withdrawn every offer and joined dem_thread before the controller goes away;
// should its stop sequence itself have failed, the thread is still joined here, since a
// joinable thread must not be destroyed. The core keeps the callback contexts beyond this
// object's life, so they are taken back here.
Qiva_service::~Qiva_service() {
    if (dem_thread.joinable()) {
        dem_wait_called_off = true;
        dem_thread.join();
    }
    if (dem_callback_registered) {
        qiva_clear_event_callback();
    }
    qiva_set_key_state_callback(nullptr, nullptr);
}

std::array<ac::com::cpp_binding::skeleton::Skeleton_base*, kOfferedServiceCount>
Qiva_service::offer_order() noexcept {
    return {&typeid_access,
            &appl_services,
            &diag_services,
            &did_get_vin,
            &did_get_training_counter,
            &did_get_key_list,
            &did_get_missing_key_list,
            &routine_check_verification_hash,
            &routine_get_identity_hash,
            &routine_get_pss_hash,
            &routine_get_status,
            &routine_handle_dlc,
            &routine_debug};
}

void Qiva_service::offer_services(Run_progress& progress) {
    for (auto* service : offer_order()) {
        service->OfferService();
        ++progress.services_offered;
    }
}

void Qiva_service::withdraw_services(const Run_progress& progress) {
    auto services = offer_order();
    std::for_each(services.rend() - static_cast<std::ptrdiff_t>(progress.services_offered),
                  services.rend(), [](auto* service) { service->StopOfferService(); });
}

void Qiva_service::run() {
    ara::log::LogInfo() << "QIVA service starting (v" << kServiceVersion << ")";
    Run_progress progress;
    std::unique_ptr<ara::stm::ComponentClient> state_client;
    try {
        start_dem_monitoring(progress);
        qiva_init();
        progress.core_initialised = true;
        announce_pexor_id(kPexorIdPath);
        offer_services(progress);
        immobilizer_client.start_find_service();
        ara::log::LogInfo() << "QIVA service started";
        component_state = kStateOn;
        phase = kPhaseOn;

        ara::stm::StateCallback callback = [this](const ara::stm::ComponentClient& client,
                                                  unsigned int request, const std::string& state) {
            sm_notification_callback(client, request, state);
        };
        state_client = ara::stm::createComponentClient(kStateManagementComponent, callback);
        ara::log::LogInfo() << "Callback with state notification library defined ("
                            << kStateManagementComponent << ")";

        poll_loop();
    } catch (...) {
        // Once dem_thread runs, an exception must not leave run(): the thread is joined and
        // everything offered is withdrawn by the stop sequence below, as on a stop signal.
        log_exception(std::current_exception());
    }

    ara::log::LogInfo() << "QIVA service stopping";
    immobilizer_client.stop_find_service();
    withdraw_services(progress);
    stop_dem_monitoring(progress);
    if (progress.core_initialised) {
        qiva_deinit();
    }
    ara::log::LogInfo() << "QIVA Service stopped";
    state_client.reset();
}

void Qiva_service::poll_loop() {
    // A trusted application that is away stays away for many polls; its loss and its return
    // are worth one line each, not one a second.
    std::uint32_t failed_polls = 0;
    while (stop_requested == 0) {
        const auto t0 = clock->now();
        if (!update_key_status()) {
            if (failed_polls == 0) {
                ara::log::LogError() << "QIVA service failed to call TEE";
            } else {
                ara::log::LogVerbose() << "QIVA service failed to call TEE";
            }
            ++failed_polls;
        } else {
            if (failed_polls != 0) {
                ara::log::LogInfo()
                    << "QIVA service calls the TEE again after " << failed_polls << " failed polls";
                failed_polls = 0;
            }
            const auto t1 = clock->now();
            const long duration = static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
            const Poll_statistics statistics = poll_statistics();
            if (duration > kSlowPollMicroseconds || statistics.count_delta > kBusyCommandCount ||
                statistics.time_delta > kBusyTeeMicroseconds) {
                ara::log::LogInfo() << "TEE poll duration = " << duration
                                    << "us; TEE stat increments: count =" << statistics.count_delta
                                    << ", time =" << statistics.time_delta << "us";
            }
            lib->CheckpointReached(1, 1);
        }
        clock->sleep_for(kPollPeriod);
    }
}

Qiva_service::Poll_statistics Qiva_service::poll_statistics() {
    std::lock_guard<std::mutex> lock(key_status_mutex);
    return {tee_stat_count_delta, tee_stat_time_delta};
}

bool Qiva_service::update_key_status() {
    std::lock_guard<std::mutex> lock(key_status_mutex);
    std::uint32_t counter = 0;
    std::uint32_t length = 0;
    std::uint32_t count = tee_stat_count;
    std::uint32_t time = tee_stat_time;
    bool ok = false;
    if (qiva_get_key_status_and_length(&counter, &length, &count, &time) == 0) {
        key_status_failure("qiva_get_key_status_and_length failed");
    } else {
        ok = counter == key_status_counter || apply_key_status(length);
    }
    key_status_failing = !ok;
    tee_stat_count_delta = count - tee_stat_count;
    tee_stat_time_delta = time - tee_stat_time;
    tee_stat_count = count;
    tee_stat_time = time;
    return ok;
}

// The first failure after a success is an error; its repetitions show at verbose level only.
void Qiva_service::key_status_failure(const char* message) const {
    if (key_status_failing) {
        ara::log::LogVerbose() << message;
    } else {
        ara::log::LogError() << message;
    }
}

// Fetches the key-status data and sends the type ids whose markers moved; called with
// key_status_mutex held. The buffer is as long as the length the trusted application gave,
// so the capacity passed is never more than what was allocated.
bool Qiva_service::apply_key_status(std::uint32_t length) {
    std::uint32_t capacity = std::min(length, kMaxKeyStatusLength);
    std::vector<std::uint8_t> data(capacity, 0);
    std::uint32_t counter = 0;
    if (qiva_get_key_status_and_data(&counter,
                                     capacity < Key_status_record::kSize ? nullptr : data.data(),
                                     &capacity) == 0) {
        key_status_failure("qiva_get_key_status_and_data failed");
        return false;
    }
    std::vector<std::uint16_t> before_list;
    std::vector<std::uint16_t> after_list;
    const std::size_t records = data.size() / Key_status_record::kSize;
    for (std::size_t i = 0; i < records; ++i) {
        const auto record = Key_status_record::decode(&data[i * Key_status_record::kSize]);
        auto known = key_status.find(record.type_id);
        if (known == key_status.end() || known->second.first != record.before_call_marker) {
            before_list.push_back(record.type_id);
        }
        if (known == key_status.end() || known->second.second != record.after_call_marker) {
            after_list.push_back(record.type_id);
        }
        key_status[record.type_id] = {record.before_call_marker, record.after_call_marker};
    }
    if (!before_list.empty()) {
        appl_services.KeyTypeUpdatedBeforeCall.send(before_list);
    }
    if (!after_list.empty()) {
        appl_services.KeyTypeUpdatedAfterCall.send(after_list);
    }
    key_status_counter = counter;
    return true;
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
