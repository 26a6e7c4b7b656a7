// A client's TCP connection to one server endpoint. Callers queue requests on its link from
// any thread; the I/O thread connects, writes what the socket did not take at once and reads
// the replies, which it hands to the transport.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/someip/asio.h"
#include "platform/someip/endpoint.h"
#include "platform/someip/header.h"
#include "platform/someip/limits.h"
#include "platform/someip/pending_calls.h"
#include "platform/someip/tcp_link.h"

namespace qiva::someip {

// What callers use of a connection.
struct Client_channel {
    Endpoint remote;
    std::shared_ptr<Tcp_link> link;
    Pending_calls calls;
    // I/O thread: closes the connection as if it had failed for that reason.
    std::function<void(const std::string& reason)> close;
};

// The transport's side of a client connection (I/O thread).
class Client_sink {
public:
    // A whole message from the server; payload is valid during the call only.
    virtual void on_client_message(Client_channel& channel, const Header& header,
                                   const std::uint8_t* payload) = 0;
    // The connection is gone (or never came); its calls are closed and returned here.
    virtual void on_client_closed(const std::shared_ptr<Client_channel>& channel,
                                  const std::string& reason) = 0;

protected:
    ~Client_sink() = default;
};

// A channel whose connection the I/O thread starts to open from the local address.
std::shared_ptr<Client_channel> open_client_channel(asio::io_context& io,
                                                    const asio::ip::address_v4& local,
                                                    const Endpoint& remote, const Limits& limits,
                                                    Client_sink& sink);

}  // namespace qiva::someip
