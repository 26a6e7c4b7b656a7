/*
 * Drives one client TCP connection on the I/O thread. open_client_channel builds the shared
 * channel and a Client_socket, then posts start, which binds, connects, attaches the socket to the
 * channel's link and begins reading. Writes are pushed by look_after whenever the link wakes it,
 * and reads flow through the framer into deliver, which hands whole messages to the sink. Every
 * path that ends the connection goes through close, which runs once and reports the reason to the
 * sink.
 */
#include "platform/someip/client_connection.h"

#include <utility>

#include "platform/someip/asio.h"
#include "platform/someip/framing.h"
#include "platform/someip/someip_log.h"

namespace qiva::someip {
namespace {

class Client_socket {
public:
    Client_socket(asio::io_context& io, const asio::ip::address_v4& local,
                  std::shared_ptr<Client_channel> channel, const Limits& limits, Client_sink& sink)
        : local_(local),
          channel_(std::move(channel)),
          sink_(sink),
          socket_(io),
          framer_(limits.max_message_size) {}

    static void start(const std::shared_ptr<Client_socket>& self) {
        std::error_code error;
        self->socket_.open(asio::ip::tcp::v4(), error);
        if (!error) {
            // Port 0 lets the system choose the local port, so only the address is fixed.
            self->socket_.bind(asio::ip::tcp::endpoint(self->local_, 0), error);
        }
        if (error) {
            close(self,
                  "cannot open a socket on " + self->local_.to_string() + ": " + error.message());
            return;
        }
        const Endpoint& remote = self->channel_->remote;
        self->socket_.async_connect(
            asio::ip::tcp::endpoint(remote.address, remote.port),
            [self](const std::error_code& connect_error) {
                // The connection may have been closed through the channel while the connect was
                // still pending.
                if (self->closed_) {
                    return;
                }
                if (connect_error) {
                    close(self, "cannot connect to " + self->channel_->remote.to_string() + ": " +
                                    connect_error.message());
                    return;
                }
                std::error_code ignored;
                self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
                self->channel_->link->attach(self->socket_.native_handle());
                // Writes queued before the connection came up are flushed right away, ahead of the
                // first read.
                look_after(self);
                read(self);
            });
    }

    static void look_after(const std::shared_ptr<Client_socket>& self) {
        if (self->closed_) {
            return;
        }
        self->channel_->link->woken();
        switch (self->channel_->link->flush()) {
            case Tcp_link::Flush::failed:
                close(self, "the connection to " + self->channel_->remote.to_string() + " broke");
                return;
            case Tcp_link::Flush::blocked:
                // Only one write wait is outstanding at a time; a wake-up that finds the socket
                // still blocked relies on the wait already armed.
                if (!self->write_armed_) {
                    self->write_armed_ = true;
                    self->socket_.async_wait(asio::ip::tcp::socket::wait_write,
                                             [self](const std::error_code& error) {
                                                 self->write_armed_ = false;
                                                 // An error, such as the cancel caused by closing the
                                                 // socket, ends the wait without another flush.
                                                 if (!error) {
                                                     look_after(self);
                                                 }
                                             });
                }
                return;
            case Tcp_link::Flush::drained:
                return;
        }
    }

    static void close(const std::shared_ptr<Client_socket>& self, const std::string& reason) {
        if (self->closed_) {
            return;
        }
        // This is set first, so every handler still in flight returns at its closed_ check instead
        // of touching the closed socket.
        self->closed_ = true;
        self->channel_->link->close();
        std::error_code ignored;
        self->socket_.close(ignored);
        // The sink hears of the close exactly once, and only after both the link and the socket
        // are closed.
        self->sink_.on_client_closed(self->channel_, reason);
    }

private:
    static void read(const std::shared_ptr<Client_socket>& self) {
        const auto [data, size] = self->framer_.prepare();
        self->socket_.async_read_some(
            asio::buffer(data, size), [self](const std::error_code& error, std::size_t received) {
                if (self->closed_) {
                    return;
                }
                if (error) {
                    close(self, error == asio::error::eof
                                    ? "the server closed the connection"
                                    : "the connection to " + self->channel_->remote.to_string() +
                                          " failed: " + error.message());
                    return;
                }
                self->framer_.commit(received);
                // A new read is issued only from the completion of the previous one, so at most
                // one read is outstanding, and none after a close.
                if (deliver(self)) {
                    read(self);
                }
            });
    }

    // False once the connection was closed.
    static bool deliver(const std::shared_ptr<Client_socket>& self) {
        Header header;
        const std::uint8_t* message = nullptr;
        for (;;) {
            switch (self->framer_.next(header, message)) {
                case Frame_status::complete:
                    // The payload starts header_size bytes into the message and stays valid only
                    // until the next prepare().
                    self->sink_.on_client_message(*self->channel_, header, message + header_size);
                    // The sink may close the connection while it handles a message, so no further
                    // message from the buffer is delivered after that.
                    if (self->closed_) {
                        return false;
                    }
                    continue;
                case Frame_status::incomplete:
                    return true;
                // A bad length field leaves the stream without a known message boundary, so the
                // connection is closed rather than read on.
                case Frame_status::length_too_small:
                    close(self,
                          "the server sent a length field below 8 (" + describe(header) + ")");
                    return false;
                case Frame_status::too_long:
                    close(self, "the server sent a message of " +
                                    std::to_string(header.message_size()) +
                                    " bytes, beyond the limit (" + describe(header) + ")");
                    return false;
            }
        }
    }

    const asio::ip::address_v4 local_;
    const std::shared_ptr<Client_channel> channel_;
    Client_sink& sink_;
    asio::ip::tcp::socket socket_;
    Stream_framer framer_;
    bool write_armed_{false};
    bool closed_{false};
};

}  // namespace

std::shared_ptr<Client_channel> open_client_channel(asio::io_context& io,
                                                    const asio::ip::address_v4& local,
                                                    const Endpoint& remote, const Limits& limits,
                                                    Client_sink& sink) {
    auto channel = std::make_shared<Client_channel>();
    channel->remote = remote;
    // Built here, used only on the I/O thread from the posted start on.
    auto socket = std::make_shared<Client_socket>(io, local, channel, limits, sink);
    // The link and close callbacks hold only a weak pointer. The socket owns the channel, so a
    // strong pointer would keep both alive in a cycle. Once its handlers are done, the socket goes
    // away and later calls do nothing.
    std::weak_ptr<Client_socket> weak = socket;
    // Wake-ups may come from any thread, so they are posted to run look_after on the I/O thread;
    // io is captured by reference and must outlive the link.
    channel->link = std::make_shared<Tcp_link>([weak, &io] {
        asio::post(io, [weak] {
            if (std::shared_ptr<Client_socket> alive = weak.lock()) {
                Client_socket::look_after(alive);
            }
        });
    });
    channel->close = [weak](const std::string& reason) {
        if (std::shared_ptr<Client_socket> alive = weak.lock()) {
            Client_socket::close(alive, reason);
        }
    };
    // The posted handler keeps the socket alive until start hands it on to the connect handler.
    asio::post(io, [socket] { Client_socket::start(socket); });
    return channel;
}

}  // namespace qiva::someip
