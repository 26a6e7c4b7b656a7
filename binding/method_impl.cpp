/*
 * Holds the non-template trace and reply steps that Method_impl and its continuation call. Three
 * traces cover a request with no reply path, an implementation that threw, and a request that
 * failed. Two replies cover an application error and a malformed request. Each trace is built in a
 * lambda handed to trace::emit, and takes its method id and port data from the shared
 * Method_context.
 */
#include "binding/method_impl.h"

namespace ac::com::cpp_binding::skeleton::detail {

void trace_request_without_reply_path(const Method_context& context) {
    trace::emit(context.logger, ara::log::LogLevel::kError, [&] {
        nlohmann::json incident =
            trace::port_record(trace::kind::method_call_request_err, context.link());
        incident["4_method_id"] = context.method_id;
        incident["5_error_code"] = error_code_no_reply_path;
        return trace::document(std::move(incident));
    });
}

void trace_call_exception(const Method_context& context) {
    trace::emit(context.logger, ara::log::LogLevel::kFatal, [&] {
        nlohmann::json incident =
            trace::port_record(trace::kind::method_call_request_exception, context.link());
        incident["4_method_id"] = context.method_id;
        return trace::document(std::move(incident));
    });
}

void trace_request_failed(const Method_context& context, std::uint16_t call_id,
                          const char* message) {
    trace::emit(context.logger, ara::log::LogLevel::kVerbose, [&] {
        trace::Trace_data data;
        // A null message becomes an empty string, since building a std::string from a null pointer
        // is undefined.
        data.add(std::string(message != nullptr ? message : ""));
        return trace::document(
            context.call_record(trace::kind::method_call_request_process, call_id), data.take());
    });
}

void reply_application_error(const Method_context& context, std::uint16_t call_id,
                             const Reply_callable& reply,
                             const Application_error_exception& error) {
    Shared_payload payload = get_shared_payload(0);
    // The error's data fills the reply payload before tracing, so the reply carries it.
    error.serialize_data(*payload);
    // Only the low byte of the error code becomes the return code: 0x0105 goes out as 0x05.
    const auto code = static_cast<std::uint8_t>(error.error_code() & 0xFF);
    trace::emit(context.logger, ara::log::LogLevel::kDebug, [&] {
        nlohmann::json incident =
            context.call_record(trace::kind::method_call_response_tx, call_id);
        incident["6_error_code"] = code;
        const char* what = error.what();
        trace::Trace_data data;
        data.add(std::string("Exception: ") +
                 (what != nullptr ? what : "what() returned null ptr"));
        return trace::document(std::move(incident), data.take());
    });
    Method_impl_base::reply_method(reply, std::move(payload), code);
}

void reply_malformed(const Reply_callable& reply) {
    // A fresh empty payload goes out with return code 0x80.
    Method_impl_base::reply_method(reply, get_shared_payload(0), return_code_malformed_request);
}

}  // namespace ac::com::cpp_binding::skeleton::detail
