// Trace incidents of the consumer side: proxies, their fields and events, and service
// discovery. The layouts are those of the skeleton side (trace_incident.h); this adds the
// record kinds, their levels and the proxy's identity, which outlives the proxy in late
// callbacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "binding/trace_incident.h"
#include "platform/com/service_handle.h"

namespace ac::com::cpp_binding::trace::kind {
inline constexpr const char* service_proxy_constructed = "Service_proxy_constructed";
inline constexpr const char* method_call_request_tx = "Method_call_request_tx";
inline constexpr const char* method_call_response_rx = "Method_call_response_rx";
inline constexpr const char* method_call_response_invalid_code =
    "Method_call_response_invalid_code";
inline constexpr const char* method_call_deserializer_exception =
    "Method_call_deserializer_exception";
inline constexpr const char* event_update_rx = "Event_update_rx";
inline constexpr const char* event_deserialize_exception = "Event_deserialize_exception";
inline constexpr const char* event_receive_handler = "Event_receive_handler";
inline constexpr const char* event_receive_handler_exception = "Event_receive_handler_exception";
inline constexpr const char* event_receive_handler_performance =
    "Event_receive_handler_performance";
inline constexpr const char* event_state_handler_exception = "Event_state_handler_exception";
inline constexpr const char* field_subscribe = "Field_subscribe";
inline constexpr const char* event_update_when_not_subscribed = "Event_update_when_not_subscribed";
inline constexpr const char* event_cache_update = "Event_cache_update";
inline constexpr const char* find_service = "Find_service";
inline constexpr const char* find_service_start = "Find_service_start";
inline constexpr const char* find_service_result = "Find_service_result";
inline constexpr const char* service_handle = "Service_handle";
inline constexpr const char* find_service_handler_exception = "Find_service_handler_exception";
inline constexpr const char* find_service_handler_performance = "Find_service_handler_performance";
inline constexpr const char* find_service_stop = "Find_service_stop";
}  // namespace ac::com::cpp_binding::trace::kind

namespace ac::com::cpp_binding::proxy {

// Levels of the consumer-side incidents: what happens once per proxy or search at info, the
// traffic of every sample and call at debug, slow handlers at warning, failures at error.
namespace level {
inline constexpr ara::log::LogLevel lifecycle = ara::log::LogLevel::kInfo;
inline constexpr ara::log::LogLevel traffic = ara::log::LogLevel::kDebug;
inline constexpr ara::log::LogLevel slow = ara::log::LogLevel::kWarn;
inline constexpr ara::log::LogLevel failure = ara::log::LogLevel::kError;
}  // namespace level

// Service and instance of a proxy, with the logger its incidents go to; copied into every
// callback that may run after the proxy is gone.
struct Proxy_identity {
    std::string service_id;
    std::string instance_id;
    trace::Trace_logger logger;

    trace::Port_link link() const { return {service_id, instance_id, logger}; }
};

// An event incident: the proxy's ids and "4_event_id"; a message goes under "2_data".
void trace_event(const Proxy_identity& proxy, ara::log::LogLevel level, const char* kind,
                 std::uint16_t event_id, std::optional<std::string_view> message = std::nullopt);
// "Event_receive_handler_performance" with the handler's time under "5_time".
void trace_receive_handler_time(const Proxy_identity& proxy, std::uint16_t event_id,
                                std::uint64_t milliseconds);
// A call incident: the proxy's ids, "4_method_id" and, for replies, "5_error_code".
void trace_method(const Proxy_identity& proxy, ara::log::LogLevel level, const char* kind,
                  std::uint16_t method_id, std::optional<std::uint8_t> error_code = std::nullopt,
                  std::optional<std::string_view> message = std::nullopt);

// "2_data" of a find: one "Service_handle" entry (service and instance id) per handle.
nlohmann::json service_handle_entries(const eb::com::runtime::Service_handle_container& handles);

}  // namespace ac::com::cpp_binding::proxy
