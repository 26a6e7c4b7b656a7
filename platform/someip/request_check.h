// The checks a server makes on the header of a message it received before it looks for the
// service: which messages it takes, which it refuses with an error and which it drops.
#pragma once

#include <cstdint>

#include "platform/someip/header.h"

namespace qiva::someip {

enum class Request_action : std::uint8_t {
    dispatch,  // passed: look up service, interface version and method
    answer,    // refused with an ERROR carrying return_code
    drop,      // refused without an answer
};

struct Request_verdict {
    Request_action action;
    std::uint8_t return_code;  // for answer
    const char* reason;        // for answer and drop
};

// Whether a refusal of this message may be answered at all: never for a notification, a
// request without return, or a message that carries a return code.
bool may_answer(const Header& header) noexcept;

// The answer to a refusal: answer with the code when the message may be answered, else drop.
Request_verdict refuse(const Header& header, std::uint8_t return_code, const char* reason) noexcept;

// Protocol version, message type and return code, in this order.
Request_verdict check_request_header(const Header& header) noexcept;

}  // namespace qiva::someip
