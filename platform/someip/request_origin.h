// Where a received message came from, and the way back for its answer.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/someip/endpoint.h"
#include "platform/someip/header.h"
#include "platform/someip/tcp_link.h"
#include "platform/someip/udp_link.h"

namespace qiva::someip {

struct Request_origin {
    std::uint16_t slot{1};          // the instance slot whose endpoint received it
    std::shared_ptr<Tcp_link> tcp;  // the connection it came on, or
    std::shared_ptr<Udp_link> udp;  // the socket it came on
    sockaddr_in peer{};             // the sender

    Protocol protocol() const noexcept { return tcp ? Protocol::tcp : Protocol::udp; }
    // "127.0.0.3:40112/tcp"
    std::string peer_text() const;
};

// Sends a header-only message (an error answer) back the way the message came.
void send_header_only(const Request_origin& origin, const Header& header);

// An ERROR that copies the request's header, with the return code and no payload.
Header error_header(const Header& request, std::uint8_t code) noexcept;

}  // namespace qiva::someip
