// DLT sink: forwards every message to the DLT daemon through libdlt (remote log mode).
// libdlt buffers messages itself while no daemon is reachable, so logging never blocks.
#include <dlt/dlt.h>

#include <map>

#include "platform/log/log_registry.h"

namespace ara::log::detail {
namespace {

DltLogLevelType to_dlt(LogLevel level) {
    switch (level) {
        case LogLevel::kFatal:
            return DLT_LOG_FATAL;
        case LogLevel::kError:
            return DLT_LOG_ERROR;
        case LogLevel::kWarn:
            return DLT_LOG_WARN;
        case LogLevel::kInfo:
            return DLT_LOG_INFO;
        case LogLevel::kDebug:
            return DLT_LOG_DEBUG;
        case LogLevel::kVerbose:
            return DLT_LOG_VERBOSE;
        case LogLevel::kOff:
            break;
    }
    return DLT_LOG_OFF;
}

class Dlt_sink final : public Sink {
public:
    Dlt_sink(const std::string& app_id, const std::string& description) {
        registered_ = dlt_register_app(app_id.c_str(), description.c_str()) == DLT_RETURN_OK;
    }

    // Called with the registry lock held, so the context map needs no lock of its own.
    void write(const Logger& logger, const Record& record) override {
        if (!registered_) {
            return;
        }
        DltContext& context = context_for(logger);
        DltContextData data{};
        if (dlt_user_log_write_start(&context, &data, to_dlt(record.level)) > 0) {
            dlt_user_log_write_string(&data, record.text.c_str());
            dlt_user_log_write_finish(&data);
        }
    }

private:
    DltContext& context_for(const Logger& logger) {
        auto found = contexts_.find(logger.context_id());
        if (found != contexts_.end()) {
            return found->second;
        }
        DltContext& context = contexts_[logger.context_id()];
        dlt_register_context_ll_ts(&context, logger.context_id().c_str(),
                                   logger.description().c_str(), DLT_LOG_VERBOSE,
                                   DLT_TRACE_STATUS_OFF);
        return context;
    }

    bool registered_{false};
    std::map<std::string, DltContext> contexts_;
};

}  // namespace

std::unique_ptr<Sink> make_dlt_sink(const std::string& app_id, const std::string& description) {
    return std::make_unique<Dlt_sink>(app_id, description);
}

}  // namespace ara::log::detail
