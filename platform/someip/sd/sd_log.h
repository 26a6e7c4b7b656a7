// Log lines of service discovery. Lines caused by received input go through a budget per
// second, so that a peer flooding bad messages cannot flood the log as well.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <asio/ip/address_v4.hpp>

#include "platform/log/logging.h"

namespace qiva::someip::sd {

// Context "SOSD": participants started, multicast trouble, refused input, reboots seen.
ara::log::Logger& logger();

// "service 0x4301 instance 0x0001"
std::string describe_instance(std::uint16_t service, std::uint16_t instance);
// "service 0x4302 instance 0x0001 eventgroup 0x0002"
std::string describe_eventgroup(std::uint16_t service, std::uint16_t instance,
                                std::uint16_t eventgroup);
std::string hex(std::uint32_t value, int digits);

class Input_log {
public:
    using Time = std::chrono::steady_clock::time_point;

    explicit Input_log(std::size_t lines_per_second = 20) : budget_(lines_per_second) {}

    void warn(Time now, const std::string& text) { line(now, ara::log::LogLevel::kWarn, text); }
    void info(Time now, const std::string& text) { line(now, ara::log::LogLevel::kInfo, text); }
    void debug(Time now, const std::string& text) { line(now, ara::log::LogLevel::kDebug, text); }

private:
    void line(Time now, ara::log::LogLevel level, const std::string& text);

    std::size_t budget_;
    Time window_start_{};
    std::size_t used_ = 0;
    std::size_t suppressed_ = 0;
};

// Lines caused by this process's own calls; never limited.
void log_line(ara::log::LogLevel level, const std::string& text);

}  // namespace qiva::someip::sd
