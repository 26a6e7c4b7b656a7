#include "platform/someip/reply_codes.h"

#include "platform/someip/header.h"

namespace qiva::someip {
namespace {

// The binding's code for a request it could not decode (and the in-process transport's).
constexpr std::uint8_t binding_malformed_request = 0x80;

struct Row {
    std::uint8_t first;  // range of wire return codes
    std::uint8_t last;
    const char* name;
    Reply_outcome outcome;  // of an ERROR reply with such a code
    // Application error codes of the binding in this range go out unchanged.
    bool application_codes;
};

// The system's application error codes are 1 and 20 to 54; 1 shares E_NOT_OK's meaning, the
// others lie where no generic code is defined.
constexpr Row rows[] = {
    {return_code::ok, return_code::ok, "E_OK", Reply_outcome::reply, false},
    {return_code::not_ok, return_code::not_ok, "E_NOT_OK", Reply_outcome::reply, true},
    {return_code::unknown_service, return_code::unknown_service, "E_UNKNOWN_SERVICE",
     Reply_outcome::service_not_available, false},
    {return_code::unknown_method, return_code::unknown_method, "E_UNKNOWN_METHOD",
     Reply_outcome::method_not_available, false},
    {return_code::not_ready, return_code::not_ready, "E_NOT_READY",
     Reply_outcome::service_not_available, false},
    {return_code::not_reachable, return_code::not_reachable, "E_NOT_REACHABLE",
     Reply_outcome::service_not_available, false},
    {return_code::timeout, return_code::timeout, "E_TIMEOUT", Reply_outcome::refused, false},
    {return_code::wrong_protocol_version, return_code::wrong_protocol_version,
     "E_WRONG_PROTOCOL_VERSION", Reply_outcome::refused, false},
    {return_code::wrong_interface_version, return_code::wrong_interface_version,
     "E_WRONG_INTERFACE_VERSION", Reply_outcome::refused, false},
    {return_code::malformed_message, return_code::malformed_message, "E_MALFORMED_MESSAGE",
     Reply_outcome::reply, false},
    {return_code::wrong_message_type, return_code::wrong_message_type, "E_WRONG_MESSAGE_TYPE",
     Reply_outcome::refused, false},
    {0x0B, 0x1F, "reserved return code", Reply_outcome::reply, true},
    {0x20, 0x5E, "application return code", Reply_outcome::reply, true},
    {0x5F, 0xFF, "undefined return code", Reply_outcome::refused, false},
};

const Row& row_of(std::uint8_t return_code) noexcept {
    for (const Row& row : rows) {
        if (return_code >= row.first && return_code <= row.last) {
            return row;
        }
    }
    return rows[0];  // not reached: the rows cover every byte
}

}  // namespace

Wire_reply wire_reply(std::uint8_t binding_code) noexcept {
    if (binding_code == 0) {
        return {message_type::response, return_code::ok, true, true};
    }
    if (binding_code == binding_malformed_request) {
        return {message_type::error, return_code::malformed_message, false, true};
    }
    if (row_of(binding_code).application_codes) {
        return {message_type::error, binding_code, true, true};
    }
    return {message_type::error, return_code::not_ok, true, false};
}

std::uint8_t dispatch_return_code(ac::com::Dispatch_result result) noexcept {
    switch (result) {
        case ac::com::Dispatch_result::unknown_method:
            return return_code::unknown_method;
        case ac::com::Dispatch_result::not_ready:
            return return_code::not_ready;
        case ac::com::Dispatch_result::accepted:
            break;
    }
    return return_code::ok;
}

Client_reply client_reply(std::uint8_t message_type, std::uint8_t return_code) noexcept {
    if (message_type == message_type::response) {
        if (return_code == return_code::ok) {
            return {Reply_outcome::reply, 0, "E_OK"};
        }
        return {Reply_outcome::refused, 0, "a RESPONSE carrying a return code"};
    }
    if (return_code == return_code::ok) {
        return {Reply_outcome::refused, 0, "an ERROR carrying E_OK"};
    }
    const Row& row = row_of(return_code);
    const std::uint8_t binding_code =
        return_code == return_code::malformed_message ? binding_malformed_request : return_code;
    return {row.outcome, binding_code, row.name};
}

const char* return_code_name(std::uint8_t return_code) noexcept {
    return row_of(return_code).name;
}

}  // namespace qiva::someip
