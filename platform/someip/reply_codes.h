// The one place where the binding's reply codes, the provider's dispatch answers and the
// SOME/IP return codes are converted into each other, in both directions.
//
// Application error code N goes out as ERROR with return code N and the error's data. The
// routine services' UDSServiceFailed has code 2, which is also E_UNKNOWN_SERVICE; the
// transport's own answers never carry a payload and that error always carries its two bytes,
// so an ERROR with a transport code and a payload is read as the application error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/transport.h"

namespace qiva::someip {

// How a reply of the binding goes out.
struct Wire_reply {
    std::uint8_t message_type;
    std::uint8_t return_code;
    bool carries_payload;
    // False for an application error code that cannot be told apart from the transport's own
    // codes; it goes out as E_NOT_OK with its data.
    bool representable;
};
Wire_reply wire_reply(std::uint8_t binding_code, std::size_t payload_size) noexcept;

// The return code the transport answers when the provider did not take a request.
std::uint8_t dispatch_return_code(ac::com::Dispatch_result result) noexcept;

// What a client makes of a reply.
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
Client_reply client_reply(std::uint8_t message_type, std::uint8_t return_code,
                          std::size_t payload_size) noexcept;

// "E_UNKNOWN_SERVICE" and so on, for log lines.
const char* return_code_name(std::uint8_t return_code) noexcept;

}  // namespace qiva::someip
