/*
 * Implements the public logging API on top of the registry. A Logger keeps its level in an atomic
 * byte, so checking whether a level is enabled needs no lock. A LogStream decides once, when
 * constructed, whether its level is enabled, appends values to a string only if it is, and emits
 * the whole text when flushed or destroyed. One name table serves both to_string and parse_level,
 * so every listed level name round-trips.
 */
#include "platform/log/logging.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "platform/log/log_registry.h"

namespace ara::log {
namespace {

struct Level_name {
    LogLevel level;
    const char* name;
};

constexpr Level_name kLevelNames[] = {
    {LogLevel::kOff, "off"},         {LogLevel::kFatal, "fatal"}, {LogLevel::kError, "error"},
    {LogLevel::kWarn, "warn"},       {LogLevel::kInfo, "info"},   {LogLevel::kDebug, "debug"},
    {LogLevel::kVerbose, "verbose"},
};

}  // namespace

const char* to_string(LogLevel level) noexcept {
    for (const Level_name& entry : kLevelNames) {
        if (entry.level == level) {
            return entry.name;
        }
    }
    // A value that matches no entry in the table prints as "?".
    return "?";
}

bool parse_level(std::string_view name, LogLevel& level) noexcept {
    for (const Level_name& entry : kLevelNames) {
        // Names match exactly and case-sensitively, so "WARN" fails and leaves level unchanged.
        if (name == entry.name) {
            level = entry.level;
            return true;
        }
    }
    return false;
}

Logger::Logger(std::string context_id, std::string description, LogLevel level)
    : context_id_(std::move(context_id)),
      description_(std::move(description)),
      level_(static_cast<std::uint8_t>(level)) {}

LogLevel Logger::level() const noexcept {
    // Relaxed ordering is enough because the level is a standalone value, with no other data
    // published alongside it.
    return static_cast<LogLevel>(level_.load(std::memory_order_relaxed));
}

void Logger::set_level(LogLevel level) noexcept {
    level_.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

bool Logger::IsLogEnabled(LogLevel level) const noexcept {
    // A message at kOff is never emitted. Any other message passes when its level's numeric value
    // does not exceed the logger's.
    return level != LogLevel::kOff &&
           static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(this->level());
}

// The enabled check is made once, here, so changing the logger's level later does not affect a
// stream that is already open.
LogStream::LogStream(LogLevel level, const Logger& logger)
    : level_(level), logger_(&logger), enabled_(logger.IsLogEnabled(level)) {}

// The moved-from stream is disabled so that its destructor does not emit the same text a second
// time.
LogStream::LogStream(LogStream&& other) noexcept
    : level_(other.level_),
      logger_(other.logger_),
      enabled_(std::exchange(other.enabled_, false)),
      text_(std::move(other.text_)) {}

LogStream::~LogStream() {
    Flush();
}

void LogStream::Flush() {
    if (enabled_) {
        // Clearing the flag first makes Flush run at most once. A later Flush, or the destructor
        // after an explicit Flush, emits nothing, and later << calls are ignored.
        enabled_ = false;
        detail::Log_registry::instance().emit(*logger_, level_, std::move(text_));
    }
}

LogStream& LogStream::operator<<(const char* text) {
    // A null C string is skipped instead of appended.
    if (enabled_ && text != nullptr) {
        text_ += text;
    }
    return *this;
}

LogStream& LogStream::operator<<(std::string_view text) {
    if (enabled_) {
        text_ += text;
    }
    return *this;
}

LogStream& LogStream::operator<<(char value) {
    if (enabled_) {
        text_ += value;
    }
    return *this;
}

LogStream& LogStream::operator<<(bool value) {
    // Bools print as words through the const char* overload.
    return *this << (value ? "true" : "false");
}

LogStream& LogStream::operator<<(double value) {
    if (enabled_) {
        char buffer[32];
        // %g keeps six significant digits, so 3.14159265 prints as 3.14159, and 32 bytes hold any
        // %g result for a double.
        std::snprintf(buffer, sizeof buffer, "%g", value);
        text_ += buffer;
    }
    return *this;
}

LogStream& LogStream::append_unsigned(unsigned long long value) {
    if (enabled_) {
        text_ += std::to_string(value);
    }
    return *this;
}

LogStream& LogStream::append_signed(long long value) {
    if (enabled_) {
        text_ += std::to_string(value);
    }
    return *this;
}

// The directory path is accepted and ignored.
void InitLogging(std::string app_id, std::string app_description, LogLevel app_default_level,
                 LogMode app_log_mode, std::string /*directory_path*/) {
    detail::Log_registry::instance().init(std::move(app_id), std::move(app_description),
                                          app_default_level, app_log_mode);
}

Logger& DefaultLogger() {
    return detail::Log_registry::instance().default_logger();
}

Logger& CreateLogger(std::string_view context_id, std::string_view description, LogLevel level) {
    return detail::Log_registry::instance().create_logger(context_id, description, level);
}

// Each of these shortcuts logs to the default context. The returned temporary emits its text when
// it is destroyed at the end of the caller's full expression.
LogStream LogFatal() {
    return LogStream(LogLevel::kFatal, DefaultLogger());
}
LogStream LogError() {
    return LogStream(LogLevel::kError, DefaultLogger());
}
LogStream LogWarn() {
    return LogStream(LogLevel::kWarn, DefaultLogger());
}
LogStream LogInfo() {
    return LogStream(LogLevel::kInfo, DefaultLogger());
}
LogStream LogDebug() {
    return LogStream(LogLevel::kDebug, DefaultLogger());
}
LogStream LogVerbose() {
    return LogStream(LogLevel::kVerbose, DefaultLogger());
}

}  // namespace ara::log
