// Typed method calls through a service consumer: the arguments are encoded as the skeleton
// decodes them, and a reply with code 0 is decoded into the method's result record. Any other
// code completes the future with Method_error_reply, which keeps the code and the payload (an
// application error's data, from which the interface's error class can be rebuilt).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/codec.h"
#include "platform/com/future.h"
#include "platform/com/service_consumer.h"

namespace ac::com::cpp_binding {

class Method_error_reply : public std::runtime_error {
public:
    Method_error_reply(std::uint8_t return_code, Payload payload)
        : std::runtime_error("Method reply with return code " + std::to_string(return_code)),
          return_code_(return_code),
          payload_(std::move(payload)) {}
    std::uint8_t return_code() const noexcept { return return_code_; }
    const Payload& payload() const noexcept { return payload_; }

private:
    std::uint8_t return_code_;
    Payload payload_;
};

// Output is the method's result record, or void for a method without output.
template <typename Output, typename... Args>
eb::com::Future<Output> call_method(Service_consumer& client, std::uint16_t method_id,
                                    const Args&... arguments) {
    Payload request;
    encode_arguments(std::tie(arguments...), request, default_settings);
    return client.call(method_id, std::move(request))
        .then([](eb::com::Future<Method_reply> reply_future) -> Output {
            Method_reply reply = reply_future.get();
            if (reply.return_code != 0) {
                throw Method_error_reply(reply.return_code, std::move(reply.payload));
            }
            if constexpr (!std::is_void_v<Output>) {
                return decode_result<Output>(reply.payload);
            }
        });
}

}  // namespace ac::com::cpp_binding
