/*
 * Converts between the binding's reply codes and SOME/IP message types and return codes through
 * one table, rows, which gives every byte from 0x00 to 0xFF a name, a client outcome and a rule
 * for when an ERROR with that code is an application error. wire_reply goes from binding to wire
 * and client_reply from wire to binding. Both ask is_application_error with the payload size, so a
 * code the transport also uses counts as the application's only when data comes with it. The
 * binding's malformed request, 0x80, is mapped to E_MALFORMED_MESSAGE and back by explicit cases.
 */
#include "platform/someip/reply_codes.h"

#include "platform/someip/header.h"

namespace qiva::someip {
namespace {

// The binding's code for a request it could not decode (and the in-process transport's).
constexpr std::uint8_t binding_malformed_request = 0x80;

// When an ERROR with the return code is an application error of the same code.
enum class Application : std::uint8_t {
    never,
    with_data,  // a transport code: the transport's own answers carry no payload
    always,
};

// row_of searches the rows in order and takes the first range that contains the code.
struct Row {
    std::uint8_t first;  // range of wire return codes
    std::uint8_t last;
    const char* name;
    Reply_outcome outcome;  // of an ERROR with the code that is not an application error
    Application application;
};

// The ranges ascend without gaps from 0x00 to 0xFF, so every byte matches exactly one row.
constexpr Row rows[] = {
    {return_code::ok, return_code::ok, "E_OK", Reply_outcome::refused, Application::never},
    {return_code::not_ok, return_code::not_ok, "E_NOT_OK", Reply_outcome::reply,
     Application::always},
    {return_code::unknown_service, return_code::unknown_service, "E_UNKNOWN_SERVICE",
     Reply_outcome::service_not_available, Application::with_data},
    {return_code::unknown_method, return_code::unknown_method, "E_UNKNOWN_METHOD",
     Reply_outcome::method_not_available, Application::with_data},
    {return_code::not_ready, return_code::not_ready, "E_NOT_READY",
     Reply_outcome::service_not_available, Application::with_data},
    {return_code::not_reachable, return_code::not_reachable, "E_NOT_REACHABLE",
     Reply_outcome::service_not_available, Application::with_data},
    {return_code::timeout, return_code::timeout, "E_TIMEOUT", Reply_outcome::refused,
     Application::with_data},
    {return_code::wrong_protocol_version, return_code::wrong_protocol_version,
     "E_WRONG_PROTOCOL_VERSION", Reply_outcome::refused, Application::with_data},
    {return_code::wrong_interface_version, return_code::wrong_interface_version,
     "E_WRONG_INTERFACE_VERSION", Reply_outcome::refused, Application::with_data},
    // Without data: the binding's malformed request (0x80).
    {return_code::malformed_message, return_code::malformed_message, "E_MALFORMED_MESSAGE",
     Reply_outcome::reply, Application::with_data},
    {return_code::wrong_message_type, return_code::wrong_message_type, "E_WRONG_MESSAGE_TYPE",
     Reply_outcome::refused, Application::with_data},
    // The system's codes 20 to 31 lie here, where no generic code is defined.
    {0x0B, 0x1F, "reserved return code", Reply_outcome::reply, Application::always},
    {0x20, 0x5E, "application return code", Reply_outcome::reply, Application::always},
    {0x5F, 0xFF, "undefined return code", Reply_outcome::refused, Application::never},
};

// A linear search over fourteen rows.
const Row& row_of(std::uint8_t return_code) noexcept {
    for (const Row& row : rows) {
        if (return_code >= row.first && return_code <= row.last) {
            return row;
        }
    }
    return rows[0];  // not reached: the rows cover every byte
}

// Example: code 0x02 with a two-byte payload is application error 2; the same code with no payload
// is the transport's E_UNKNOWN_SERVICE.
bool is_application_error(const Row& row, std::size_t payload_size) noexcept {
    return row.application == Application::always ||
           (row.application == Application::with_data && payload_size != 0);
}

}  // namespace

Wire_reply wire_reply(std::uint8_t binding_code, std::size_t payload_size) noexcept {
    // Binding code 0 is success: a RESPONSE with E_OK that carries the payload.
    if (binding_code == 0) {
        return {message_type::response, return_code::ok, true, true};
    }
    // Without this case 0x80 would fall in the undefined row and go out as E_NOT_OK. Here it
    // becomes E_MALFORMED_MESSAGE without payload, which client_reply turns back into 0x80.
    if (binding_code == binding_malformed_request) {
        return {message_type::error, return_code::malformed_message, false, true};
    }
    // The binding code goes out unchanged: 0x02 with data, or 0x30 from the application row even
    // without data.
    if (is_application_error(row_of(binding_code), payload_size)) {
        return {message_type::error, binding_code, true, true};
    }
    // Everything else goes out as E_NOT_OK with its data: a transport code without data, or a code
    // from 0x5F up other than 0x80. A client then reads it as application error 1.
    return {message_type::error, return_code::not_ok, true, false};
}

// accepted maps to E_OK, a code that client_reply refuses inside an ERROR.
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

Client_reply client_reply(std::uint8_t message_type, std::uint8_t return_code,
                          std::size_t payload_size) noexcept {
    // A RESPONSE is a reply only with E_OK. Any other return code in it is refused, whatever the
    // payload.
    if (message_type == message_type::response) {
        if (return_code == return_code::ok) {
            return {Reply_outcome::reply, 0, "E_OK"};
        }
        return {Reply_outcome::refused, 0, "a RESPONSE carrying a return code"};
    }
    // An ERROR must carry a nonzero return code.
    if (return_code == return_code::ok) {
        return {Reply_outcome::refused, 0, "an ERROR carrying E_OK"};
    }
    const Row& row = row_of(return_code);
    // The wire code becomes the binding code; an ERROR 0x02 with two bytes yields a reply with
    // binding code 2.
    if (is_application_error(row, payload_size)) {
        return {Reply_outcome::reply, return_code, "application error"};
    }
    // This is reached only without payload, because malformed_message is a with_data row. It
    // reverses wire_reply by turning E_MALFORMED_MESSAGE into the binding's 0x80.
    if (return_code == return_code::malformed_message) {
        return {Reply_outcome::reply, binding_malformed_request, row.name};
    }
    // The remaining transport codes without data take the row's outcome and name: 0x03 gives
    // method_not_available, and 0x5F and above are refused.
    return {row.outcome, 0, row.name};
}

// Every byte has a name, because the rows cover 0x00 to 0xFF.
const char* return_code_name(std::uint8_t return_code) noexcept {
    return row_of(return_code).name;
}

}  // namespace qiva::someip
