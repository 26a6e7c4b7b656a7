/*
 * Logs an error incident through the binding's logger when a subscriber's update request reaches
 * an event without a value handler, carrying the port record and event id.
 */
#include "binding/skeleton_event.h"

namespace ac::com::cpp_binding::skeleton {

void trace_update_request_without_handler(const trace::Port_link& link, std::uint16_t event_id) {
    trace::emit(trace::binding_logger(), ara::log::LogLevel::kError, [&] {
        nlohmann::json incident = trace::port_record(trace::kind::event_request_update_err, link);
        incident["4_event_id"] = event_id;
        return trace::document(std::move(incident));
    });
}

}  // namespace ac::com::cpp_binding::skeleton
