/*
 * Sorts a received header into dispatch, answer or drop. check_request_header tests in a fixed
 * order and sends each refusal through refuse, which turns an answer into a drop whenever
 * may_answer forbids a reply.
 */
#include "platform/someip/request_check.h"

namespace qiva::someip {

bool may_answer(const Header& header) noexcept {
    // The TP flag is masked off, so a segmented message is judged by its base type: 0x22 counts as
    // a notification and is never answered.
    const auto type = static_cast<std::uint8_t>(header.message_type & ~message_type::tp_flag);
    return header.return_code == return_code::ok && type != message_type::notification &&
           type != message_type::request_no_return;
}

Request_verdict refuse(const Header& header, std::uint8_t code, const char* reason) noexcept {
    return {may_answer(header) ? Request_action::answer : Request_action::drop, code, reason};
}

Request_verdict check_request_header(const Header& header) noexcept {
    if (header.protocol_version != protocol_version) {
        return refuse(header, return_code::wrong_protocol_version, "wrong protocol version");
    }
    // Only plain request and request_no_return pass. A TP-flagged request (0x20) is refused here,
    // and since its base type is request, the refusal is answered.
    if (header.message_type != message_type::request &&
        header.message_type != message_type::request_no_return) {
        return refuse(header, return_code::wrong_message_type,
                      "a message type a server does not take");
    }
    if (header.return_code != return_code::ok) {
        // The return code stays E_OK because a dropped verdict is never answered.
        return {Request_action::drop, return_code::ok, "a request carrying a return code"};
    }
    return {Request_action::dispatch, return_code::ok, ""};
}

}  // namespace qiva::someip
