/*
 * Builds the consumer-side trace incidents. Each function hands trace::emit a lambda that builds
 * the incident. The lambda starts from the proxy's port record, then adds the event or method id
 * and, for replies, the error code. An optional message is wrapped by message_data and passed to
 * trace::document as its second argument.
 */
#include "binding/proxy_trace.h"

#include <utility>

namespace ac::com::cpp_binding::proxy {
namespace {

// Copies the view into a std::string and returns the data's JSON with that one message.
nlohmann::json message_data(std::string_view message) {
    trace::Trace_data data;
    data.add(std::string(message));
    return data.take();
}

}  // namespace

void trace_event(const Proxy_identity& proxy, ara::log::LogLevel level, const char* kind,
                 std::uint16_t event_id, std::optional<std::string_view> message) {
    trace::emit(proxy.logger, level, [&] {
        nlohmann::json incident = trace::port_record(kind, proxy.link());
        // nlohmann::json keeps object keys sorted, so the number prefix fixes where the key
        // appears in the output.
        incident["4_event_id"] = event_id;
        if (message) {
            return trace::document(std::move(incident), message_data(*message));
        }
        return trace::document(std::move(incident));
    });
}

void trace_receive_handler_time(const Proxy_identity& proxy, std::uint16_t event_id,
                                std::uint64_t milliseconds) {
    trace::emit(proxy.logger, level::slow, [&] {
        nlohmann::json incident =
            trace::port_record(trace::kind::event_receive_handler_performance, proxy.link());
        incident["4_event_id"] = event_id;
        // The elapsed milliseconds as the caller measured them.
        incident["5_time"] = milliseconds;
        return trace::document(std::move(incident));
    });
}

void trace_method(const Proxy_identity& proxy, ara::log::LogLevel level, const char* kind,
                  std::uint16_t method_id, std::optional<std::uint8_t> error_code,
                  std::optional<std::string_view> message) {
    trace::emit(proxy.logger, level, [&] {
        nlohmann::json incident = trace::port_record(kind, proxy.link());
        incident["4_method_id"] = method_id;
        // Set whenever the optional holds a value: a reply with return code 0 is still written as
        // "5_error_code": 0.
        if (error_code) {
            incident["5_error_code"] = *error_code;
        }
        if (message) {
            return trace::document(std::move(incident), message_data(*message));
        }
        return trace::document(std::move(incident));
    });
}

nlohmann::json service_handle_entries(const eb::com::runtime::Service_handle_container& handles) {
    trace::Trace_data data;
    // An empty container yields the data with no entries.
    for (const auto& handle : handles) {
        nlohmann::json entry = trace::record(trace::kind::service_handle);
        entry["2_service_id"] = trace::service_id_object(handle.service_id());
        entry["3_instance_id"] = trace::instance_id_object(handle.instance_id());
        // Each entry goes in under the Service_handle kind.
        data.add_raw(trace::kind::service_handle, std::move(entry));
    }
    return data.take();
}

}  // namespace ac::com::cpp_binding::proxy
