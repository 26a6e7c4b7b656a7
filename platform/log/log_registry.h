// Process-wide logging state: application identity, loggers and sinks.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/sink.h"

namespace ara::log::detail {

// A singleton behind the public logging functions, reached only through instance() because its
// constructor is private.
class Log_registry {
public:
    static Log_registry& instance();

    void init(std::string app_id, std::string description, LogLevel level, LogMode mode);
    Logger& default_logger();
    Logger& create_logger(std::string_view context_id, std::string_view description,
                          LogLevel level);
    // Passes the text, as one record, to every registered sink in list order.
    void emit(const Logger& logger, LogLevel level, std::string text);
    void add_sink(Sink& sink);
    void remove_sink(Sink& sink);
    std::string app_id() const;

private:
    Log_registry();

    mutable std::mutex registry_mutex_;  // guards every member below
    // The app id used until init() supplies one.
    std::string app_id_{"QIVA"};
    std::deque<Logger> loggers_;  // deque: references stay valid as loggers are added
    Logger* default_logger_{nullptr};
    // The sinks the registry owns. sinks_ also holds non-owning pointers to sinks added from
    // outside, and those sinks must call remove_sink before they are destroyed.
    std::unique_ptr<Sink> console_sink_;
    std::unique_ptr<Sink> dlt_sink_;
    std::vector<Sink*> sinks_;
};

// The sink files define these. The DLT sink drops every message when registering with libdlt
// fails.
std::unique_ptr<Sink> make_console_sink(std::string app_id);
std::unique_ptr<Sink> make_dlt_sink(const std::string& app_id, const std::string& description);

}  // namespace ara::log::detail
