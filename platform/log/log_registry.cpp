/*
 * Holds the process-wide logging state behind one mutex. The registry is created on first use with
 * a default context and, unless the environment disables it, a console sink. init() later sets the
 * app id and the default level and may add a DLT sink. emit() hands each record to every sink
 * while holding the non-recursive lock, so sinks run one at a time and must not log back into the
 * registry.
 */
#include "platform/log/log_registry.h"

#include <algorithm>
#include <cstdlib>

namespace ara::log::detail {
namespace {

bool console_wanted() {
    const char* value = std::getenv("QIVA_PLATFORM_LOG_CONSOLE");
    // Only the exact value "0" disables the sink; when the variable is unset or holds any other
    // value, even "false", the sink stays on.
    return value == nullptr || std::string_view(value) != "0";
}

bool dlt_wanted() {
    const char* value = std::getenv("QIVA_PLATFORM_LOG_DLT");
    return value == nullptr || std::string_view(value) != "0";
}

// The platform may override the level the application asked for.
LogLevel effective_level(LogLevel requested) {
    LogLevel level = requested;
    // An unrecognised value leaves the requested level unchanged, because parse_level leaves it
    // untouched on failure.
    if (const char* value = std::getenv("QIVA_PLATFORM_LOG_LEVEL")) {
        parse_level(value, level);
    }
    return level;
}

}  // namespace

Log_registry& Log_registry::instance() {
    // Never destroyed: threads may still log while static objects are torn down.
    static Log_registry* registry = new Log_registry();  // NOLINT(cppcoreguidelines-owning-memory)
    return *registry;
}

Log_registry::Log_registry() {
    // The default logger is the first deque element, and its address stays valid as more loggers
    // are added.
    default_logger_ =
        &loggers_.emplace_back("DFLT", "default context", effective_level(LogLevel::kWarn));
    if (console_wanted()) {
        // The console sink starts with the default app id "QIVA" and is replaced once init
        // supplies the real one.
        console_sink_ = make_console_sink(app_id_);
        sinks_.push_back(console_sink_.get());
    }
}

void Log_registry::init(std::string app_id, std::string description, LogLevel level, LogMode mode) {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    app_id_ = std::move(app_id);
    default_logger_->set_level(effective_level(level));
    if (console_sink_) {
        // The new console sink takes the old one's place in sinks_, so sinks added from outside
        // keep their order.
        auto old = std::find(sinks_.begin(), sinks_.end(), console_sink_.get());
        console_sink_ = make_console_sink(app_id_);
        *old = console_sink_.get();
    }
    // LogMode is treated as a bit set, and only the kRemote bit matters here.
    const bool remote = (static_cast<unsigned>(mode) & static_cast<unsigned>(LogMode::kRemote));
    // Because of !dlt_sink_, only the first init adds a DLT sink. Later calls still change
    // app_id_, but the DLT sink keeps the first id.
    if (remote && dlt_wanted() && !dlt_sink_) {
        dlt_sink_ = make_dlt_sink(app_id_, description);
        if (dlt_sink_) {
            sinks_.push_back(dlt_sink_.get());
        }
    }
}

// No lock is taken here, because the pointer is set once in the constructor and never changed.
Logger& Log_registry::default_logger() {
    return *default_logger_;
}

// If the context id already exists, that logger is returned unchanged and the new description and
// level are ignored.
Logger& Log_registry::create_logger(std::string_view context_id, std::string_view description,
                                    LogLevel level) {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    for (Logger& logger : loggers_) {
        if (logger.context_id() == context_id) {
            return logger;
        }
    }
    return loggers_.emplace_back(std::string(context_id), std::string(description), level);
}

void Log_registry::emit(const Logger& logger, LogLevel level, std::string text) {
    // The timestamp is taken before the lock, so records from different threads can reach the
    // sinks slightly out of time order.
    Record record{std::chrono::system_clock::now(), level, logger.context_id(), std::move(text)};
    std::lock_guard<std::mutex> lock(registry_mutex_);
    for (Sink* sink : sinks_) {
        sink->write(logger, record);
    }
}

void Log_registry::add_sink(Sink& sink) {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    sinks_.push_back(&sink);
}

void Log_registry::remove_sink(Sink& sink) {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    // Every occurrence is erased, so a sink added twice is removed completely.
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), &sink), sinks_.end());
}

std::string Log_registry::app_id() const {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    return app_id_;
}

}  // namespace ara::log::detail

namespace ara::log {

void add_sink(Sink& sink) {
    detail::Log_registry::instance().add_sink(sink);
}

void remove_sink(Sink& sink) {
    detail::Log_registry::instance().remove_sink(sink);
}

}  // namespace ara::log
