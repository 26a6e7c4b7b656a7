/*
 * Runs one-shot and continuous service searches on the component's service finder and wraps each
 * in trace incidents. find_service queries the finder once and traces the handles.
 * Find_service_handle starts a search whose callback holds its own copies of the identity and
 * handler, and every change is routed through deliver. deliver traces the handles, times the
 * handler against a deadline and contains anything it throws. stop uses an atomic flag so that
 * only the first call traces and ends the search. It reaches the finder only while the runtime
 * singleton still exists.
 */
#include "binding/find_service.h"

#include <chrono>
#include <exception>
#include <utility>

#include "platform/com/component_singleton.h"
#include "platform/com/deadline_guard.h"
#include "platform/log/com_logger.h"

namespace ac::com::cpp_binding::proxy {
namespace {

// Packs the search's numeric id as the data part of start and stop incidents.
nlohmann::json find_id_data(std::uint64_t find_id) {
    trace::Trace_data data;
    data.add(find_id);
    return data.take();
}

// The elapsed time is recorded as an unsigned millisecond count under "4_time".
void trace_handler_time(const Proxy_identity& search, std::chrono::milliseconds elapsed) {
    trace::emit(search.logger, level::slow, [&] {
        nlohmann::json incident =
            trace::port_record(trace::kind::find_service_handler_performance, search.link());
        incident["4_time"] = static_cast<std::uint64_t>(elapsed.count());
        return trace::document(std::move(incident));
    });
}

// message is null when the handler threw something other than a std::exception. The incident then
// carries no data.
void trace_handler_exception(const Proxy_identity& search, const char* message) {
    trace::emit(search.logger, level::failure, [&] {
        nlohmann::json incident =
            trace::port_record(trace::kind::find_service_handler_exception, search.link());
        if (message == nullptr) {
            return trace::document(std::move(incident));
        }
        trace::Trace_data data;
        data.add(std::string(message));
        return trace::document(std::move(incident), data.take());
    });
}

// Runs on the search's strand for every change of the matching instances.
void deliver(const Proxy_identity& search, const Find_service_handler& handler,
             eb::com::runtime::Service_handle_container handles) {
    // Traced before the handler takes ownership of the handles by move.
    trace::emit(search.logger, level::lifecycle, [&] {
        return trace::document(trace::port_record(trace::kind::find_service_result, search.link()),
                               service_handle_entries(handles));
    });
    // The guard spans the handler call and both catch blocks, with
    // find_service_handler_deadline_ms as its limit and trace_handler_time as its report.
    ac::com::Deadline_guard guard(
        std::chrono::milliseconds(find_service_handler_deadline_ms),
        [&search](std::chrono::milliseconds elapsed) { trace_handler_time(search, elapsed); });
    // Catching everything keeps a handler's exception out of the finder's strand.
    try {
        handler(std::move(handles));
    } catch (const std::exception& error) {
        trace_handler_exception(search, error.what());
    } catch (...) {
        trace_handler_exception(search, nullptr);
    }
}

}  // namespace

eb::com::runtime::Service_handle_container find_service(
    const eb::com::runtime::Service_id& service, const eb::com::runtime::Instance_id& instance) {
    eb::com::runtime::Service_handle_container handles =
        runtime::Component_singleton::instance().get_service_finder().find(service, instance);
    // The identity is built after the query, so the trace follows the actual lookup.
    const Proxy_identity search{service, instance, trace::Trace_logger(logger())};
    trace::emit(search.logger, level::lifecycle, [&] {
        return trace::document(trace::port_record(trace::kind::find_service, search.link()),
                               service_handle_entries(handles));
    });
    return handles;
}

Find_service_handle::Find_service_handle(eb::com::runtime::Service_id service,
                                         eb::com::runtime::Instance_id instance,
                                         Find_service_handler handler)
    : identity_{std::move(service), std::move(instance), trace::Trace_logger(logger())} {
    // The lambda captures identity_ by value rather than this. find_id_ is assigned before the
    // start incident, so that incident carries the id.
    find_id_ = runtime::Component_singleton::instance().get_service_finder().start_find(
        identity_.service_id, identity_.instance_id,
        [search = identity_,
         handler = std::move(handler)](eb::com::runtime::Service_handle_container handles) {
            deliver(search, handler, std::move(handles));
        });
    trace::emit(identity_.logger, level::lifecycle, [&] {
        return trace::document(
            trace::port_record(trace::kind::find_service_start, identity_.link()),
            find_id_data(find_id_));
    });
}

Find_service_handle::~Find_service_handle() {
    stop();
}

void Find_service_handle::stop() {
    // exchange returns the previous value, so a second call, or the destructor after an explicit
    // stop, returns here.
    if (stopped_.exchange(true)) {
        return;
    }
    trace::emit(identity_.logger, level::lifecycle, [&] {
        // Unlike the other incidents, this one is built from trace::record plus the service id
        // alone, not a full port record.
        nlohmann::json incident = trace::record(trace::kind::find_service_stop);
        incident["2_service_id"] = trace::service_id_object(identity_.service_id);
        return trace::document(std::move(incident), find_id_data(find_id_));
    });
    // A runtime that is gone has ended its searches already.
    if (runtime::Component_singleton::exists()) {
        runtime::Component_singleton::instance().get_service_finder().stop_find(find_id_);
    }
}

}  // namespace ac::com::cpp_binding::proxy
