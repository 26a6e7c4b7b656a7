/*
 * Formats the sender of a received message for log lines, and sends header-only error answers back
 * over the TCP connection or UDP socket the message came on.
 */
#include "platform/someip/request_origin.h"

#include <arpa/inet.h>

namespace qiva::someip {

std::string Request_origin::peer_text() const {
    // sin_addr and sin_port are in network byte order; ntohl and ntohs turn them into the host
    // order that address_v4 and the port expect.
    const Endpoint endpoint{asio::ip::address_v4(ntohl(peer.sin_addr.s_addr)), ntohs(peer.sin_port),
                            protocol()};
    return endpoint.to_string();
}

void send_header_only(const Request_origin& origin, const Header& header) {
    // TCP wins when both links are set; with neither set, nothing is sent.
    if (origin.tcp) {
        Outgoing_message message;
        message.header = encode_header(header);
        origin.tcp->send(std::move(message));
    } else if (origin.udp) {
        origin.udp->send_to(origin.peer, encode_header(header), nullptr, 0);
    }
}

Header error_header(const Header& request, std::uint8_t code) noexcept {
    Header answer = request;
    answer.message_type = message_type::error;
    answer.return_code = code;
    // A length of 8 means an empty payload, so the answer is exactly header_size bytes even when
    // the request carried data.
    answer.length = length_of_empty_payload;
    return answer;
}

}  // namespace qiva::someip
