/*
 * Provides the discovery log context, hex formatting of ids, and a per-second budget for log lines
 * caused by received input.
 */
#include "platform/someip/sd/sd_log.h"

namespace qiva::someip::sd {

ara::log::Logger& logger() {
    // Created on the first call; every later call returns the same logger.
    static ara::log::Logger& context =
        ara::log::CreateLogger("SOSD", "SOME/IP service discovery", ara::log::LogLevel::kInfo);
    return context;
}

std::string hex(std::uint32_t value, int digits) {
    static const char* const digit_chars = "0123456789ABCDEF";
    std::string text = "0x";
    // Prints exactly `digits` nibbles, most significant first: hex(0x4301, 4) is "0x4301", hex(1,
    // 4) is "0x0001", and hex(0x12345, 4) drops the top nibble to give "0x2345".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        text.push_back(digit_chars[(value >> shift) & 0x0F]);
    }
    return text;
}

std::string describe_instance(std::uint16_t service, std::uint16_t instance) {
    return "service " + hex(service, 4) + " instance " + hex(instance, 4);
}

std::string describe_eventgroup(std::uint16_t service, std::uint16_t instance,
                                std::uint16_t eventgroup) {
    return describe_instance(service, instance) + " eventgroup " + hex(eventgroup, 4);
}

void log_line(ara::log::LogLevel level, const std::string& text) {
    ara::log::LogStream(level, logger()) << text;
}

void Input_log::line(Time now, ara::log::LogLevel level, const std::string& text) {
    // Disabled levels return before the window is touched, so they use none of the budget.
    if (!logger().IsLogEnabled(level)) {
        return;
    }
    // A window's suppressed count is reported only when a line arrives after the window ends. With
    // a budget of 20, 25 lines within one second log 20; the next line a second later first logs
    // "5 lines ... suppressed". That warning goes through log_line and uses no budget.
    if (now - window_start_ >= std::chrono::seconds(1)) {
        if (suppressed_ > 0) {
            log_line(ara::log::LogLevel::kWarn,
                     std::to_string(suppressed_) + " lines about received messages suppressed");
        }
        window_start_ = now;
        used_ = 0;
        suppressed_ = 0;
    }
    if (used_ >= budget_) {
        ++suppressed_;
        return;
    }
    ++used_;
    log_line(level, text);
}

}  // namespace qiva::someip::sd
