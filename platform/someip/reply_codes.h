// The one place where the binding's reply codes, the provider's dispatch answers and the
// SOME/IP return codes are converted into each other, in both directions.
#pragma once

#include <cstdint>

#include "platform/com/transport.h"

namespace qiva::someip {

// How a reply of the binding goes out.
struct Wire_reply {
    std::uint8_t message_type;
    std::uint8_t return_code;
    bool carries_payload;
    // False for an application error code that has no return code of its own; it goes out
    // as E_NOT_OK with its data.
    bool representable;
};
Wire_reply wire_reply(std::uint8_t binding_code) noexcept;

// The return code the transport answers when the provider did not take a request.
std::uint8_t dispatch_return_code(ac::com::Dispatch_result result) noexcept;

// What a client makes of the message type and return code of a reply.
enum class Reply_outcome : std::uint8_t {
    reply,                  // a Method_reply with binding_code and the payload
    service_not_available,  // the instance is not offered (now)
    method_not_available,   // the instance does not take the method
    refused,                // any other refusal; text says which
};
struct Client_reply {
    Reply_outcome outcome;
    std::uint8_t binding_code;
    const char* text;
};
Client_reply client_reply(std::uint8_t message_type, std::uint8_t return_code) noexcept;

// "E_UNKNOWN_SERVICE" and so on, for log lines.
const char* return_code_name(std::uint8_t return_code) noexcept;

}  // namespace qiva::someip
