// Trace incidents: one compact JSON document per log line on the communication logger,
// {"1_incident": record, "2_data": values}. Nothing is built unless the incident's level is
// enabled, and building or writing one never changes the outcome of what is traced.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "binding/trace_form.h"
#include "platform/log/logging.h"

namespace ac::com::cpp_binding::trace {

// Wraps a platform logger: is_enabled asks it, write emits one message at the level.
class Trace_logger {
public:
    explicit Trace_logger(ara::log::Logger& logger) noexcept : logger_(&logger) {}
    virtual ~Trace_logger() = default;
    Trace_logger(const Trace_logger&) = default;
    Trace_logger& operator=(const Trace_logger&) = default;

    virtual bool is_enabled(ara::log::LogLevel level) const;
    virtual void write(const std::string& text, ara::log::LogLevel level) const;

private:
    ara::log::Logger* logger_;
};

// Service and instance of a port, as its incidents name them.
struct Port_link {
    std::string_view service_id;
    std::string_view instance_id;
    const Trace_logger& logger;
};

// The record kinds, spelled as they appear under "1_id".
namespace kind {
inline constexpr const char* service_skeleton_constructed = "Service_skeleton_constructed";
inline constexpr const char* service_instantiation_error = "Service_instantiation_error";
inline constexpr const char* offer_service = "Offer_service";
inline constexpr const char* stop_offer_service = "Stop_offer_service";
inline constexpr const char* method_call_request_err = "Method_call_request_err";
inline constexpr const char* method_call_request_process = "Method_call_request_process";
inline constexpr const char* method_call_request_exception = "Method_call_request_exception";
inline constexpr const char* method_call_response_tx = "Method_call_response_tx";
inline constexpr const char* event_update_tx = "Event_update_tx";
inline constexpr const char* event_request_update_err = "Event_request_update_err";
}  // namespace kind

// Builders of the record's members.
nlohmann::json record(std::string_view kind);
nlohmann::json service_id_object(std::string_view service_id);
nlohmann::json instance_id_object(std::string_view instance_id);
// record(kind) with "2_service_id" and "3_instance_id" of the port.
nlohmann::json port_record(std::string_view kind, const Port_link& port);
// {"1_incident": record} plus "2_data" when data is given.
nlohmann::json document(nlohmann::json incident);
nlohmann::json document(nlohmann::json incident, nlohmann::json data);

// Compact dump, non-ASCII left as is; a failing dump yields its message (empty when null).
std::string render(const nlohmann::json& doc) noexcept;

// Asks the level first; build() returns the document. A build that throws writes "".
template <typename Build>
void emit(const Trace_logger& logger, ara::log::LogLevel level, Build&& build) {
    if (!logger.is_enabled(level)) {
        return;
    }
    std::string text;
    try {
        text = render(build());
    } catch (const std::exception&) {
        text.clear();
    }
    logger.write(text, level);
}

// The communication logger of the binding (ac::com::cpp_binding::logger()).
const Trace_logger& binding_logger();
// The logger of ara::com (ara::com::logger()), used for instantiation errors.
const Trace_logger& ara_com_logger();

// "Service_instantiation_error" (fatal): a service implementation's skeleton part could not be
// built; its constructor reports this before it rethrows.
void service_instantiation_error(std::string_view instance_id, std::string_view message);

}  // namespace ac::com::cpp_binding::trace
