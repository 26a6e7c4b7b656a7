// The endpoints of one instance slot: a TCP listener with its connections and a UDP socket,
// bound to one port. They frame what arrives, keep the limits and hand every whole message to
// the transport. Everything here runs on the I/O thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/someip/asio.h"
#include "platform/someip/endpoint.h"
#include "platform/someip/header.h"
#include "platform/someip/limits.h"
#include "platform/someip/request_origin.h"

namespace qiva::someip {

// The transport's side of received messages (I/O thread).
class Message_sink {
public:
    // A whole message; payload is valid during the call only.
    virtual void on_message(const Header& header, const std::uint8_t* payload,
                            const Request_origin& origin) = 0;
    // A message whose length field is below 8 or points past its datagram.
    virtual void on_malformed(const Header& header, const char* reason,
                              const Request_origin& origin) = 0;

protected:
    ~Message_sink() = default;
};

class Server_endpoint {
public:
    // Binds TCP and UDP to one port; port 0 takes a port that is free for both. Throws
    // std::runtime_error with one line naming the endpoint. Receiving starts with start().
    Server_endpoint(asio::io_context& io, asio::ip::address_v4 address, std::uint16_t port,
                    std::uint16_t slot, const Limits& limits, Message_sink& sink);
    ~Server_endpoint();
    Server_endpoint(const Server_endpoint&) = delete;
    Server_endpoint& operator=(const Server_endpoint&) = delete;

    void start();
    // Stops listening and receiving and closes every connection.
    void close();

    std::uint16_t port() const noexcept;
    // The UDP socket's sending half (client calls over UDP leave from slot 1's socket).
    std::shared_ptr<Udp_link> udp_link() const;
    // The accepted connection whose peer is at that address and port, or null.
    std::shared_ptr<Tcp_link> connection_from(const Endpoint& peer) const;

    class State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qiva::someip
