// Logging API of the development platform: the subset of ara::log that the daemon uses,
// with a console sink, a DLT sink (remote mode) and an in-memory capture for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ara::log {

enum class LogLevel : std::uint8_t {
    kOff = 0,
    kFatal = 1,
    kError = 2,
    kWarn = 3,
    kInfo = 4,
    kDebug = 5,
    kVerbose = 6,
};

enum class LogMode : std::uint8_t {
    kRemote = 0x01,
    kFile = 0x02,
    kConsole = 0x04,
};

const char* to_string(LogLevel level) noexcept;

// A log context. Loggers live as long as the process; they are never destroyed.
class Logger {
public:
    Logger(std::string context_id, std::string description, LogLevel level);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    bool IsLogEnabled(LogLevel level) const noexcept;

    const std::string& context_id() const noexcept { return context_id_; }
    const std::string& description() const noexcept { return description_; }
    LogLevel level() const noexcept;
    void set_level(LogLevel level) noexcept;

private:
    std::string context_id_;
    std::string description_;
    std::atomic<std::uint8_t> level_;  // read from many threads
};

// Collects one message; the message is emitted when the stream is destroyed.
class LogStream {
public:
    LogStream(LogLevel level, const Logger& logger);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    LogStream(LogStream&& other) noexcept;
    LogStream& operator=(LogStream&&) = delete;

    void Flush();

    LogStream& operator<<(const char* text);
    LogStream& operator<<(std::string_view text);
    LogStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
    LogStream& operator<<(char value);
    LogStream& operator<<(bool value);
    // Byte-sized integers print as numbers, never as characters.
    LogStream& operator<<(unsigned char value) { return append_unsigned(value); }
    LogStream& operator<<(signed char value) { return append_signed(value); }
    LogStream& operator<<(unsigned short value) { return append_unsigned(value); }
    LogStream& operator<<(short value) { return append_signed(value); }
    LogStream& operator<<(unsigned int value) { return append_unsigned(value); }
    LogStream& operator<<(int value) { return append_signed(value); }
    LogStream& operator<<(unsigned long value) { return append_unsigned(value); }
    LogStream& operator<<(long value) { return append_signed(value); }
    LogStream& operator<<(unsigned long long value) { return append_unsigned(value); }
    LogStream& operator<<(long long value) { return append_signed(value); }
    LogStream& operator<<(double value);

private:
    LogStream& append_unsigned(unsigned long long value);
    LogStream& append_signed(long long value);

    LogLevel level_;
    const Logger* logger_;
    bool enabled_;
    std::string text_;
};

void InitLogging(std::string app_id, std::string app_description, LogLevel app_default_level,
                 LogMode app_log_mode, std::string directory_path);

// The application's default logger and contexts of its own.
Logger& DefaultLogger();
Logger& CreateLogger(std::string_view context_id, std::string_view description,
                     LogLevel level = LogLevel::kWarn);

LogStream LogFatal();
LogStream LogError();
LogStream LogWarn();
LogStream LogInfo();
LogStream LogDebug();
LogStream LogVerbose();

// Parses "off", "fatal", "error", "warn", "info", "debug", "verbose"; false when unknown.
bool parse_level(std::string_view name, LogLevel& level) noexcept;

}  // namespace ara::log
