// One method of a skeleton: decodes the request, calls the implementation and answers with
// the encoded result (0), the application error's code and data, or 0x80 for a request that
// cannot be decoded or whose call throws.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/application_error_exception.h"
#include "binding/codec.h"
#include "binding/trace_incident.h"
#include "platform/com/future.h"
#include "platform/com/method_impl_base.h"

namespace ac::com::cpp_binding::skeleton {

inline constexpr std::uint8_t return_code_ok = 0;
inline constexpr std::uint8_t return_code_malformed_request = 0x80;
// Error code of "Method_call_request_err": a request with reply came without reply path.
inline constexpr std::uint8_t error_code_no_reply_path = 10;

// What the request handler and its continuation need to know about their method; shared so
// that a continuation that runs late does not depend on the skeleton still being there.
struct Method_context {
    std::string service_id;
    std::string instance_id;
    std::uint16_t method_id;
    trace::Trace_logger logger;  // a copy: wraps a logger that lives as long as the process
    Serialization_settings settings;

    trace::Port_link link() const { return {service_id, instance_id, logger}; }
    nlohmann::json call_record(const char* kind, std::uint16_t call_id) const {
        nlohmann::json incident = trace::port_record(kind, link());
        incident["4_method_id"] = method_id;
        incident["5_method_call_id"] = call_id;
        return incident;
    }
};

namespace detail {

void trace_request_without_reply_path(const Method_context& context);
void trace_call_exception(const Method_context& context);
void trace_request_failed(const Method_context& context, std::uint16_t call_id,
                          const char* message);
// "Exception: " and the error's text, then the reply with its code and data.
void reply_application_error(const Method_context& context, std::uint16_t call_id,
                             const Reply_callable& reply, const Application_error_exception& error);
void reply_malformed(const Reply_callable& reply);

template <typename Output>
void reply_value(const Method_context& context, std::uint16_t call_id, const Reply_callable& reply,
                 eb::com::Future<Output>& ready) {
    if constexpr (std::is_void_v<Output>) {
        ready.get();
        trace::emit(context.logger, ara::log::LogLevel::kDebug, [&] {
            nlohmann::json incident =
                context.call_record(trace::kind::method_call_response_tx, call_id);
            incident["6_error_code"] = return_code_ok;
            return trace::document(std::move(incident));
        });
        Method_impl_base::reply_method(reply, get_shared_payload(0), return_code_ok);
    } else {
        const Output output = ready.get();
        Shared_payload payload = get_shared_payload(sizeof(Output));
        try {
            encode_members(output, *payload, context.settings);
        } catch (const std::exception&) {
            // A result that cannot be encoded must not go out half written.
            reply_malformed(reply);
            return;
        }
        trace::emit(context.logger, ara::log::LogLevel::kDebug, [&] {
            nlohmann::json incident =
                context.call_record(trace::kind::method_call_response_tx, call_id);
            incident["6_error_code"] = return_code_ok;
            trace::Trace_data data;
            data.add(output);
            return trace::document(std::move(incident), data.take());
        });
        Method_impl_base::reply_method(reply, std::move(payload), return_code_ok);
    }
}

// Runs when the implementation's future is ready. Any exception other than an application
// error leaves here: it ends up in the continuation's own (discarded) result, and no reply
// goes out.
template <typename Output>
void reply_from_future(const Method_context& context, std::uint16_t call_id,
                       const Reply_callable& reply, eb::com::Future<Output> ready) {
    std::exception_ptr error = ready.exception();
    if (!error) {
        reply_value(context, call_id, reply, ready);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const Application_error_exception& application_error) {
        reply_application_error(context, call_id, reply, application_error);
    }
}

}  // namespace detail

template <typename Output, typename... Args>
class Method_impl final : public Method_impl_base {
public:
    using Call = std::function<eb::com::Future<Output>(const Args&...)>;

    Method_impl(std::shared_ptr<const Method_context> context, Method_dispatcher& dispatcher,
                Call call)
        : Method_impl_base(
              context->method_id,
              [this](std::uint16_t call_id, Reply_callable reply, const Payload& request) {
                  handle_request(call_id, std::move(reply), request);
              },
              dispatcher),
          context_(std::move(context)),
          call_(std::move(call)) {}

    void handle_request(std::uint16_t call_id, Reply_callable reply, const Payload& request) {
        const Payload local(request);
        if (!reply) {
            detail::trace_request_without_reply_path(*context_);
            return;
        }
        std::tuple<std::decay_t<Args>...> arguments;
        eb::com::Future<Output> result;
        bool calling = false;
        try {
            Payload_reader reader(local);
            decode_arguments(reader, arguments, context_->settings);
            trace_request(call_id, arguments);
            calling = true;
            result = std::apply(call_, arguments);
            if (!result.valid()) {
                // Attaching a continuation to it would fault on a pool thread.
                throw std::logic_error("the method returned an empty future");
            }
        } catch (const std::exception& error) {
            if (calling) {
                detail::trace_call_exception(*context_);
            }
            detail::trace_request_failed(*context_, call_id, error.what());
            detail::reply_malformed(reply);
            return;
        }
        result.then(
            [context = context_, call_id, reply = std::move(reply)](eb::com::Future<Output> ready) {
                detail::reply_from_future(*context, call_id, reply, std::move(ready));
            });
    }

private:
    template <typename Tuple>
    void trace_request(std::uint16_t call_id, const Tuple& arguments) const {
        trace::emit(context_->logger, ara::log::LogLevel::kVerbose, [&] {
            trace::Trace_data data;
            data.add_raw("undefined_type", trace::arguments_to_json(arguments));
            return trace::document(
                context_->call_record(trace::kind::method_call_request_process, call_id),
                data.take());
        });
    }

    std::shared_ptr<const Method_context> context_;
    Call call_;
};

}  // namespace ac::com::cpp_binding::skeleton
