// Where finished log messages go. The registry hands every emitted record to each sink.
#pragma once

#include <chrono>
#include <string>

#include "platform/log/logging.h"

namespace ara::log {

struct Record {
    std::chrono::system_clock::time_point time;
    LogLevel level;
    std::string context_id;
    std::string text;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Logger& logger, const Record& record) = 0;
};

// Adds or removes a sink for the whole process (sinks are not owned by the registry).
void add_sink(Sink& sink);
void remove_sink(Sink& sink);

}  // namespace ara::log
