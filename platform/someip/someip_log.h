// The transport's log context and the text forms its log lines share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/log/logging.h"
#include "platform/someip/header.h"

namespace qiva::someip {

// Context "SOIP": endpoints opened, refused messages, limits hit, connections lost.
ara::log::Logger& logger();
inline ara::log::LogStream log_error() {
    return ara::log::LogStream(ara::log::LogLevel::kError, logger());
}
inline ara::log::LogStream log_warn() {
    return ara::log::LogStream(ara::log::LogLevel::kWarn, logger());
}
inline ara::log::LogStream log_info() {
    return ara::log::LogStream(ara::log::LogLevel::kInfo, logger());
}
inline ara::log::LogStream log_debug() {
    return ara::log::LogStream(ara::log::LogLevel::kDebug, logger());
}

// "0x4301"
std::string hex16(std::uint16_t value);
// "service 0x4301 method 0x0001 client 0x0102 session 7 type 0x00 return code 0x00"
std::string describe(const Header& header);

}  // namespace qiva::someip
