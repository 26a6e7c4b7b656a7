// Stand-ins for the daemon's peers in controller tests: the diagnostic event manager's side
// of the four monitors, a facade that records the VINs announced to the core, a clock whose
// sleeps a test scripts, and immobilizer values as the immobilizer simulator fills them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lib_qiva.h"
#include "platform/com/service_consumer.h"
#include "service/clock.h"
#include "tools/qiva-sim-immobilizer/immobilizer_simulator.h"

namespace qiva::service::testing {

// Every MonitorAction value each of the four monitors sends, per monitor in arrival order.
class Monitor_recorder {
public:
    Monitor_recorder() {
        for (const char* instance : {"8466690", "8466691", "8466689", "8466692"}) {
            auto consumer = std::make_unique<ac::com::Service_consumer>(
                "ac::dm::dem::DiagnosticMonitor", instance);
            subscriptions_.push_back(consumer->subscribe(
                0, [this, instance](const ac::com::cpp_binding::Payload& payload) {
                    std::lock_guard<std::mutex> lock(recorder_mutex_);
                    actions_[instance].push_back(payload.empty() ? 0xFF : payload[0]);
                    changed_.notify_all();
                }));
            consumers_.push_back(std::move(consumer));
        }
    }
    ~Monitor_recorder() { subscriptions_.clear(); }

    std::vector<std::uint8_t> actions(const std::string& instance) {
        std::lock_guard<std::mutex> lock(recorder_mutex_);
        return actions_[instance];
    }
    // The actions of one monitor once it has sent count of them (all it sent on time-out).
    std::vector<std::uint8_t> wait_for(const std::string& instance, std::size_t count) {
        std::unique_lock<std::mutex> lock(recorder_mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return actions_[instance].size() >= count; });
        return actions_[instance];
    }

private:
    std::mutex recorder_mutex_;  // guards actions_
    std::condition_variable changed_;
    std::map<std::string, std::vector<std::uint8_t>> actions_;
    std::vector<std::unique_ptr<ac::com::Service_consumer>> consumers_;
    std::vector<ac::com::Event_subscription> subscriptions_;
};

// The real facade, recording each VIN announced to it.
class Recording_lib final : public Lib_qiva {
public:
    Qiva_result AnnounceVIN(const std::uint8_t vin[17]) override {
        {
            std::lock_guard<std::mutex> lock(vins_mutex_);
            vins_.emplace_back(reinterpret_cast<const char*>(vin), 17);
        }
        changed_.notify_all();
        return Lib_qiva::AnnounceVIN(vin);
    }
    std::vector<std::string> wait_for_vins(std::size_t count) {
        std::unique_lock<std::mutex> lock(vins_mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return vins_.size() >= count; });
        return vins_;
    }
    std::vector<std::string> vins() {
        std::lock_guard<std::mutex> lock(vins_mutex_);
        return vins_;
    }

private:
    std::mutex vins_mutex_;  // guards vins_
    std::condition_variable changed_;
    std::vector<std::string> vins_;
};

// Sleeps return at once; on_sleep(n) runs at the n-th sleep of the given length.
class Scripted_clock final : public Clock {
public:
    explicit Scripted_clock(std::chrono::nanoseconds scripted) : scripted_(scripted) {}
    void sleep_for(std::chrono::nanoseconds duration) const override {
        if (duration != scripted_) {
            return;
        }
        int number = 0;
        {
            std::lock_guard<std::mutex> lock(clock_mutex_);
            number = ++sleeps_;
        }
        if (on_sleep) {
            on_sleep(number);
        }
    }
    int sleeps() const {
        std::lock_guard<std::mutex> lock(clock_mutex_);
        return sleeps_;
    }
    std::function<void(int)> on_sleep;

private:
    std::chrono::nanoseconds scripted_;
    mutable std::mutex clock_mutex_;  // guards sleeps_
    mutable int sleeps_{0};
};

// One `info` element as the immobilizer simulator fills it; the VIN may be absent.
inline zet::services::immobilizer::datatypes::DT_info_struct info_element(
    std::optional<std::string> vin) {
    return qiva::tools::immobilizer_info(std::move(vin)).front();
}

}  // namespace qiva::service::testing
