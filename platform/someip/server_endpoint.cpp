/*
 * Binds one TCP listener and one UDP socket of an instance slot to a single port, cuts what
 * arrives on them into SOME/IP messages and hands each whole one to the Message_sink, refusing or
 * dropping what cannot be framed. Server_endpoint owns a shared State. The asynchronous accept,
 * receive, read and timer handlers hold shared pointers to State or to a Connection, so each
 * object lives until its last handler has run, and every handler checks a closed flag first. Each
 * Connection reads through its Stream_framer and stops reading while its Tcp_link holds too many
 * queued reply bytes or pending requests; the link's wake callback posts look_after, which writes
 * and then resumes reading. The UDP side pauses and resumes the same way through its Udp_link, and
 * the order of use is: the constructor binds, start() begins accepting and receiving, close() ends
 * both and every connection.
 */
#include "platform/someip/server_endpoint.h"

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/someip/asio.h"
#include "platform/someip/framing.h"
#include "platform/someip/someip_log.h"

namespace qiva::someip {
namespace {

using Clock = std::chrono::steady_clock;

// Largest UDP payload of IPv4.
constexpr std::size_t max_datagram = 65507;
// A listener that cannot accept (no file descriptors left) tries again after this.
constexpr auto accept_retry = std::chrono::milliseconds(100);
// Free ports tried for both protocols when the port is left to the system.
constexpr int bind_attempts = 32;

// Builds the peer address in the socket API's form. asio's to_uint yields host order, so address
// and port are turned into network order, e.g. port 30501 is stored as htons(30501).
// Request_origin keeps this form, and comes_from converts it back to compare.
sockaddr_in to_sockaddr(const asio::ip::address_v4& address, std::uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address.to_uint());
    peer.sin_port = htons(port);
    return peer;
}

// Text of an endpoint for log lines and exception messages, through Endpoint::to_string.
std::string endpoint_text(const asio::ip::address_v4& address, std::uint16_t port,
                          Protocol protocol) {
    return Endpoint{address, port, protocol}.to_string();
}

// Declared ahead so that State can hold its set of connections before the class body is seen.
class Connection;

}  // namespace

// Everything the asynchronous handlers of one endpoint touch. It is held by shared pointer:
// pending handlers keep it alive after Server_endpoint is gone, and the closed flag tells them to
// stop.
class Server_endpoint::State {
public:
    State(asio::io_context& context, const Limits& endpoint_limits, Message_sink& message_sink,
          std::uint16_t instance_slot)
        : io(context),
          limits(endpoint_limits),
          sink(message_sink),
          slot(instance_slot),
          acceptor(context),
          udp(context),
          retry(context) {}

    asio::io_context& io;
    // A copy, so the caller's Limits need not outlive the endpoint; connections read their limits
    // from here.
    const Limits limits;
    Message_sink& sink;
    // Stamped into every Request_origin, so the sink knows through which slot a message came.
    const std::uint16_t slot;
    asio::ip::address_v4 address;
    // Zero until bind, then the port actually bound; with a wanted port of 0 this is the one the
    // system chose.
    std::uint16_t port{0};
    asio::ip::tcp::acceptor acceptor;
    asio::ip::udp::socket udp;
    // Made in bind around the UDP socket's descriptor. Every UDP origin shares it, both for
    // replies and for counting pending requests.
    std::shared_ptr<Udp_link> udp_link;
    // Filled by async_receive_from with the sender of the datagram now in datagram. on_datagram
    // reads it before the next receive overwrites it.
    asio::ip::udp::endpoint udp_sender;
    // One buffer for every datagram, sized once in bind to the largest UDP payload; the messages
    // handed to the sink point into it.
    std::vector<std::uint8_t> datagram;
    asio::steady_timer retry;
    // Owns the open connections; make_room, remove and close take them out.
    std::set<std::shared_ptr<Connection>> connections;
    // Set when the limit is first hit, so its warning is written once; remove clears it only after
    // the count has halved.
    bool at_connection_limit{false};
    // True while receive has stopped for too many pending UDP requests and no receive is
    // outstanding. The Udp_link's wake callback clears it and receives again.
    bool receiving_paused{false};
    // Only ever set, so the pause warning appears the first time only.
    bool receiving_paused_logged{false};
    // Set by Server_endpoint::close; each handler returns at once when it finds it set.
    bool closed{false};

    void bind(std::uint16_t wanted, const std::weak_ptr<State>& self);
    static void accept(const std::shared_ptr<State>& self);
    static void receive(const std::shared_ptr<State>& self);
    void on_datagram(std::size_t size);
    void remove(const std::shared_ptr<Connection>& connection);
    bool make_room();
};

namespace {

// One accepted TCP connection.
class Connection {
public:
    // The framer rejects messages above max_message_size; the idle timer runs on the endpoint's
    // io_context.
    Connection(Server_endpoint::State& endpoint, asio::ip::tcp::socket socket)
        : endpoint_(endpoint),
          socket_(std::move(socket)),
          framer_(endpoint.limits.max_message_size),
          idle_timer_(endpoint.io) {}

    // Called once, right after the connection has joined the endpoint's set. Option errors are
    // ignored: a socket whose peer has already left is caught by the first read. The socket is
    // made non-blocking because the Tcp_link is attached to its descriptor, and a flush reports
    // blocked instead of waiting.
    static void start(const std::shared_ptr<Connection>& self) {
        std::error_code ignored;
        self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
        self->socket_.non_blocking(true, ignored);
        const asio::ip::tcp::endpoint remote = self->socket_.remote_endpoint(ignored);
        self->origin_.slot = self->endpoint_.slot;
        self->origin_.peer = to_sockaddr(remote.address().to_v4(), remote.port());
        // The link's wake callback holds only a weak pointer, since the connection owns the link
        // and a strong one would keep both alive. It posts rather than calls, so look_after always
        // runs on the I/O thread, whichever thread woke the link; a connection gone by then is
        // skipped.
        std::weak_ptr<Connection> weak = self;
        asio::io_context& io = self->endpoint_.io;
        self->link_ = std::make_shared<Tcp_link>([weak, &io] {
            asio::post(io, [weak] {
                if (std::shared_ptr<Connection> alive = weak.lock()) {
                    look_after(alive);
                }
            });
        });
        self->link_->attach(self->socket_.native_handle());
        // Each request carries the link, so its reply goes back over this connection.
        self->origin_.tcp = self->link_;
        read(self);
    }

    // Whether the connection may be closed to make room: nothing of it is under way.
    bool evictable() const { return !closed_ && link_->idle(); }
    // Which connection goes first when one must make room: one that never sent a whole
    // message before one that did, then the one that sent nothing for the longest.
    bool goes_before(const Connection& other) const {
        // Example: if A has delivered a message and B has not, B goes first; if both have, the one
        // whose last bytes arrived earlier goes first.
        if (delivered_ != other.delivered_) {
            return !delivered_;
        }
        return last_progress_ < other.last_progress_;
    }

    // Whether the peer's end of this connection is that address and port.
    bool comes_from(const Endpoint& peer) const {
        // The origin holds network order, so it is converted back before comparing. A closed
        // connection never matches, so nothing is sent into one on its way out.
        return !closed_ && ntohl(origin_.peer.sin_addr.s_addr) == peer.address.to_uint() &&
               ntohs(origin_.peer.sin_port) == peer.port;
    }
    const std::shared_ptr<Tcp_link>& link() const { return link_; }

    // Runs once. A null reason closes without a log line, as for orderly ends, evictions and
    // close(). The link is closed before the socket, so nothing more is written through the
    // descriptor. Cancelling the idle timer makes its handler see an error and return. The
    // connection stays in the endpoint's set; finish or make_room take it out.
    void close(const char* reason) {
        if (closed_) {
            return;
        }
        closed_ = true;
        if (reason != nullptr) {
            log_warn() << "SOME/IP: closed the connection of " << origin_.peer_text() << ": "
                       << reason;
        }
        link_->close();
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        idle_timer_.cancel();
    }

private:
    // One read at a time: reading_ keeps process, when it is reentered from look_after, from
    // starting a second async_read_some, and no read starts once the connection is set to close
    // after draining. The handler holds self, so the connection lives until the read completes; a
    // read that completes after close is ignored by on_read because closed_ is set.
    static void read(const std::shared_ptr<Connection>& self) {
        if (self->closed_ || self->reading_ || self->closing_after_drain_) {
            return;
        }
        self->reading_ = true;
        // prepare gives the free space at the end of the framer's buffer; commit then counts the
        // bytes received into it.
        const auto [data, size] = self->framer_.prepare();
        self->socket_.async_read_some(asio::buffer(data, size),
                                      [self](const std::error_code& error, std::size_t received) {
                                          self->reading_ = false;
                                          on_read(self, error, received);
                                      });
    }

    // Back-pressure. Reading stops while more reply bytes wait to be written than
    // max_queued_reply_bytes allows, or while max_pending_requests requests of this connection
    // await their reply. Only the second case is logged, once per connection.
    bool may_read() {
        if (link_->queued_bytes() > endpoint_.limits.max_queued_reply_bytes) {
            return false;
        }
        if (!link_->pending_below(endpoint_.limits.max_pending_requests)) {
            if (!pause_logged_) {
                pause_logged_ = true;
                log_warn() << "SOME/IP: " << origin_.peer_text() << " has "
                           << endpoint_.limits.max_pending_requests
                           << " requests waiting for their reply; reading pauses";
            }
            return false;
        }
        return true;
    }

    static void on_read(const std::shared_ptr<Connection>& self, const std::error_code& error,
                        std::size_t received) {
        if (self->closed_) {
            return;
        }
        if (error) {
            end(self, error);
            return;
        }
        self->framer_.commit(received);
        // Any bytes count as progress, not only whole messages; the idle timer measures from here.
        self->last_progress_ = Clock::now();
        process(self);
    }

    // Hands on the buffered messages while the limits allow, then reads on.
    static void process(const std::shared_ptr<Connection>& self) {
        Header header;
        const std::uint8_t* message = nullptr;
        for (;;) {
            // The limits are checked before every message, so a burst that is already buffered
            // stops at the limit. paused_ lets look_after resume it once replies have drained.
            if (!self->may_read()) {
                self->paused_ = true;
                return;
            }
            self->paused_ = false;
            switch (self->framer_.next(header, message)) {
                case Frame_status::complete:
                    self->delivered_ = true;
                    // The payload starts after the header and lives in the framer's buffer, valid
                    // only for the call.
                    self->endpoint_.sink.on_message(header, message + header_size, self->origin_);
                    // If the connection was closed during the sink's call, nothing more is taken
                    // from its buffer.
                    if (self->closed_) {
                        return;
                    }
                    continue;
                // Not enough bytes yet: this leaves the switch, and the break after it leaves the
                // loop to read more.
                case Frame_status::incomplete:
                    break;
                case Frame_status::length_too_small:
                    // The stream cannot be delimited any more: answer, then close once the
                    // answers already queued have gone out.
                    self->endpoint_.sink.on_malformed(header, "length field below 8",
                                                      self->origin_);
                    // The flag stops further reads. look_after flushes the queued answers, this
                    // refusal among them, and finishes the connection once they are out.
                    self->closing_after_drain_ = true;
                    look_after(self);
                    return;
                case Frame_status::too_long:
                    // Closed at once without an answer, and the reason gives the sizes, e.g. a
                    // message of 70000 bytes against a limit of 65536. The temporary string lives
                    // until finish returns, which is as long as close uses it.
                    finish(self, ("a message of " + std::to_string(header.message_size()) +
                                  " bytes exceeds the limit of " +
                                  std::to_string(self->endpoint_.limits.max_message_size) + " (" +
                                  describe(header) + ")")
                                     .c_str());
                    return;
            }
            break;
        }
        // Only a half-received message is timed; a peer that is silent between messages is not
        // closed here.
        if (self->framer_.mid_message()) {
            arm_idle_timer(self);
        }
        read(self);
    }

    static void end(const std::shared_ptr<Connection>& self, const std::error_code& error) {
        // End of stream and reset close the connection without a log line; any other error closes
        // it with the error's message.
        const bool orderly = error == asio::error::eof || error == asio::error::connection_reset;
        finish(self, orderly ? nullptr : error.message().c_str());
    }

    // Closes and leaves the endpoint's set.
    static void finish(const std::shared_ptr<Connection>& self, const char* reason) {
        self->close(reason);
        self->endpoint_.remove(self);
    }

    // At most one wait runs at a time. The deadline is last_progress_ plus partial_message_idle,
    // and each expiry checks again against the newest progress. Example: with a limit of 5000 ms
    // and last bytes at t=0 the timer fires at 5000; had bytes come at 3000, the check fails and
    // the next wait ends at 8000.
    static void arm_idle_timer(const std::shared_ptr<Connection>& self) {
        if (self->idle_armed_) {
            return;
        }
        self->idle_armed_ = true;
        self->idle_timer_.expires_at(self->last_progress_ +
                                     self->endpoint_.limits.partial_message_idle);
        self->idle_timer_.async_wait([self](const std::error_code& error) {
            self->idle_armed_ = false;
            // An error means close cancelled the timer. A message completed in the meantime needs
            // no timer, and process arms it again when another is cut short.
            if (error || self->closed_ || !self->framer_.mid_message()) {
                return;
            }
            const auto limit = self->endpoint_.limits.partial_message_idle;
            // While reading waits for replies the peer is not the one who is idle.
            if (!self->paused_ && Clock::now() - self->last_progress_ >= limit) {
                finish(self, ("idle in the middle of a message for " +
                              std::to_string(limit.count()) + " ms")
                                 .c_str());
                return;
            }
            // While paused, the peer's silence is not counted, so progress moves to now and the
            // wait starts over.
            if (self->paused_) {
                self->last_progress_ = Clock::now();
            }
            arm_idle_timer(self);
        });
    }

    // Writes what is queued, closes a connection that is done, resumes reading.
    static void look_after(const std::shared_ptr<Connection>& self) {
        // Reached from the link's wake, from a write-readiness wait and after a length field below
        // 8.
        if (self->closed_) {
            return;
        }
        self->link_->woken();
        // failed closes the connection; blocked waits once for the socket to become writable and
        // then tries again; drained goes on to closing or resuming.
        switch (self->link_->flush()) {
            case Tcp_link::Flush::failed:
                finish(self, "the peer stopped taking data");
                return;
            case Tcp_link::Flush::blocked:
                // write_armed_ keeps wakes that arrive during a wait from stacking more waits.
                if (!self->write_armed_) {
                    self->write_armed_ = true;
                    self->socket_.async_wait(asio::ip::tcp::socket::wait_write,
                                             [self](const std::error_code& error) {
                                                 self->write_armed_ = false;
                                                 if (!error) {
                                                     look_after(self);
                                                 }
                                             });
                }
                return;
            case Tcp_link::Flush::drained:
                break;
        }
        // After a length field below 8, the connection ends quietly once its answers are out.
        if (self->closing_after_drain_) {
            finish(self, nullptr);
            return;
        }
        // Reading was held back by may_read; process checks the limits again and reads on if they
        // allow.
        if (self->paused_) {
            process(self);
        }
    }

    // Not owned: a closed connection's handlers return before they use it.
    Server_endpoint::State& endpoint_;
    asio::ip::tcp::socket socket_;
    Stream_framer framer_;
    asio::steady_timer idle_timer_;
    std::shared_ptr<Tcp_link> link_;
    Request_origin origin_;
    // Starts at construction, so a connection that never sends counts as idle from the moment it
    // was accepted.
    Clock::time_point last_progress_{Clock::now()};
    bool delivered_{false};  // a complete message arrived
    bool reading_{false};
    // Set while may_read holds reading back. It tells look_after to resume and tells the idle
    // timer not to blame the peer.
    bool paused_{false};
    bool pause_logged_{false};
    bool write_armed_{false};
    bool idle_armed_{false};
    // Set on a length field below 8: reading stops, and the connection closes once its queue
    // drains.
    bool closing_after_drain_{false};
    bool closed_{false};
};

}  // namespace

// With a wanted port, TCP either binds it or throws. With 0 the system picks a free TCP port and
// UDP must bind the same number; if UDP finds it taken, both sockets close and another round
// starts, up to bind_attempts rounds. reuse_address lets the listener bind while earlier
// connections on the port are still in TIME_WAIT.
void Server_endpoint::State::bind(std::uint16_t wanted, const std::weak_ptr<State>& self) {
    for (int attempt = 0;; ++attempt) {
        std::error_code error;
        const asio::ip::tcp::endpoint tcp_endpoint(address, wanted);
        acceptor.open(asio::ip::tcp::v4(), error);
        if (!error) {
            acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
        }
        if (!error) {
            acceptor.bind(tcp_endpoint, error);
        }
        if (!error) {
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        }
        if (error) {
            throw std::runtime_error("SOME/IP: cannot bind " +
                                     endpoint_text(address, wanted, Protocol::tcp) + ": " +
                                     error.message());
        }
        // Read back so that a wanted 0 becomes the chosen port, which UDP then binds as well.
        port = acceptor.local_endpoint().port();
        udp.open(asio::ip::udp::v4(), error);
        if (!error) {
            udp.bind(asio::ip::udp::endpoint(address, port), error);
        }
        if (!error) {
            break;
        }
        // Both sockets close, so the next round opens and binds them anew.
        std::error_code ignored;
        acceptor.close(ignored);
        udp.close(ignored);
        // A free TCP port may be taken for UDP: with a port of the system's choice, try another.
        if (wanted != 0 || attempt + 1 == bind_attempts) {
            throw std::runtime_error("SOME/IP: cannot bind " +
                                     endpoint_text(address, port, Protocol::udp) + ": " +
                                     error.message());
        }
    }
    std::error_code ignored;
    acceptor.non_blocking(true, ignored);
    // Non-blocking, so sends on the raw descriptor return instead of waiting for buffer space.
    udp.non_blocking(true, ignored);
    asio::io_context& context = io;
    // The wake callback holds a weak pointer, since State owns the link. It posts, so receiving
    // restarts on the I/O thread, and only when it had paused and the endpoint is still open.
    udp_link = std::make_shared<Udp_link>(udp.native_handle(), [weak = self, &context] {
        asio::post(context, [weak] {
            const std::shared_ptr<State> alive = weak.lock();
            if (alive && !alive->closed && alive->receiving_paused) {
                alive->receiving_paused = false;
                receive(alive);
            }
        });
    });
    datagram.resize(max_datagram);
}

// Keeps one accept outstanding at a time: each completion issues the next. After close the
// completion returns at once, so no new accept follows. An accept error, such as no descriptors
// left, is logged, and the next accept waits accept_retry on the retry timer.
void Server_endpoint::State::accept(const std::shared_ptr<State>& self) {
    self->acceptor.async_accept([self](const std::error_code& error, asio::ip::tcp::socket socket) {
        if (self->closed) {
            return;
        }
        if (error) {
            log_warn() << "SOME/IP: accepting on "
                       << endpoint_text(self->address, self->port, Protocol::tcp)
                       << " failed: " << error.message();
            self->retry.expires_after(accept_retry);
            self->retry.async_wait([self](const std::error_code& timer_error) {
                if (!timer_error && !self->closed) {
                    accept(self);
                }
            });
            return;
        }
        // At the limit a new connection is kept only if make_room has closed an idle one;
        // otherwise it is closed at once and accepting goes on.
        if (self->connections.size() >= self->limits.max_connections_per_endpoint &&
            !self->make_room()) {
            std::error_code ignored;
            socket.close(ignored);
        } else {
            // The set owns the connection from here on; start begins its reads.
            auto connection = std::make_shared<Connection>(*self, std::move(socket));
            self->connections.insert(connection);
            Connection::start(connection);
        }
        accept(self);
    });
}

// Peers that open connections and hold them idle must not lock the others out: at the limit
// the connection idle the longest is closed for the new one. Only while every connection has
// a request under way is the new one refused.
bool Server_endpoint::State::make_room() {
    // Picks the evictable connection that goes first. Example: among A (delivered, quiet since
    // t=10), B (never delivered, quiet since t=50) and C (a request under way), B is chosen.
    std::shared_ptr<Connection> victim;
    for (const std::shared_ptr<Connection>& connection : connections) {
        if (connection->evictable() && (!victim || connection->goes_before(*victim))) {
            victim = connection;
        }
    }
    // Logged once per crowded spell, whether or not a connection can be freed.
    if (!at_connection_limit) {
        at_connection_limit = true;
        log_warn() << "SOME/IP: " << endpoint_text(address, port, Protocol::tcp) << " has "
                   << limits.max_connections_per_endpoint
                   << " connections; each new one takes the place of the one idle the longest, "
                      "or is closed at once while every one has a request under way";
    }
    if (!victim) {
        return false;
    }
    // Closed without a log line and dropped from the set; its pending handlers see closed_ and
    // return.
    victim->close(nullptr);
    connections.erase(victim);
    return true;
}

// Called by a connection's finish. erase returns 0 for a connection already out of the set, such
// as one evicted or dropped by close(), and then nothing changes. Example: with a limit of 10 the
// warning is enabled again once 5 or fewer remain.
void Server_endpoint::State::remove(const std::shared_ptr<Connection>& connection) {
    // Only once the crowd has thinned is the limit worth another line when hit again.
    if (connection && connections.erase(connection) != 0 &&
        connections.size() <= limits.max_connections_per_endpoint / 2) {
        at_connection_limit = false;
    }
}

// The pending count is checked before each receive. At the limit nothing is left outstanding until
// the Udp_link's wake callback clears receiving_paused and calls this again. operation_aborted,
// which close causes, ends the loop.
void Server_endpoint::State::receive(const std::shared_ptr<State>& self) {
    if (!self->udp_link->pending_below(self->limits.max_pending_requests)) {
        // The datagrams wait in the socket's buffer, and beyond it are dropped, as UDP may.
        if (!self->receiving_paused_logged) {
            self->receiving_paused_logged = true;
            log_warn() << "SOME/IP: " << endpoint_text(self->address, self->port, Protocol::udp)
                       << " has " << self->limits.max_pending_requests
                       << " requests waiting for their reply; receiving pauses";
        }
        self->receiving_paused = true;
        return;
    }
    self->udp.async_receive_from(asio::buffer(self->datagram), self->udp_sender,
                                 [self](const std::error_code& error, std::size_t size) {
                                     if (self->closed) {
                                         return;
                                     }
                                     if (!error) {
                                         self->on_datagram(size);
                                     } else if (error == asio::error::operation_aborted) {
                                         return;
                                     }
                                     // An error of one datagram (an ICMP report of an earlier send)
                                     // ends nothing.
                                     receive(self);
                                 });
}

// A datagram may carry several messages back to back. Each is handed on until the reader reports
// the end, and the first bad one drops the rest; one origin serves all of them. The messages point
// into datagram, which stays untouched until receive is issued again after this returns. Length
// errors are answered through on_malformed; a truncated header or an oversized message is only
// logged.
void Server_endpoint::State::on_datagram(std::size_t size) {
    Request_origin origin;
    origin.slot = slot;
    origin.udp = udp_link;
    origin.peer = to_sockaddr(udp_sender.address().to_v4(), udp_sender.port());
    Datagram_reader reader(datagram.data(), size, limits.max_message_size);
    Header header;
    const std::uint8_t* message = nullptr;
    for (;;) {
        switch (reader.next(header, message)) {
            case Datagram_status::message:
                sink.on_message(header, message + header_size, origin);
                continue;
            case Datagram_status::end:
                return;
            case Datagram_status::truncated_header:
                log_warn() << "SOME/IP: dropped " << origin.peer_text()
                           << ": a datagram ends within a header";
                return;
            case Datagram_status::length_too_small:
                sink.on_malformed(header, "length field below 8", origin);
                return;
            case Datagram_status::beyond_datagram:
                sink.on_malformed(header, "length field beyond the datagram", origin);
                return;
            case Datagram_status::too_long:
                log_warn() << "SOME/IP: dropped a datagram of " << origin.peer_text()
                           << ": a message of " << header.message_size()
                           << " bytes exceeds the limit of " << limits.max_message_size << " ("
                           << describe(header) << ")";
                return;
        }
    }
}

// The address is set before bind reads it. If bind throws, the State is freed with the half-built
// endpoint and nothing has started.
Server_endpoint::Server_endpoint(asio::io_context& io, asio::ip::address_v4 address,
                                 std::uint16_t port, std::uint16_t slot, const Limits& limits,
                                 Message_sink& sink)
    : state_(std::make_shared<State>(io, limits, sink, slot)) {
    state_->address = address;
    // state_ also goes in as the weak pointer for the Udp_link's wake callback.
    state_->bind(port, state_);
}

// Pending handlers still hold the State after this; close makes them return when they run.
Server_endpoint::~Server_endpoint() {
    close();
}

// Called once after construction: starts the accept loop and the first receive.
void Server_endpoint::start() {
    State::accept(state_);
    State::receive(state_);
}

// Idempotent. The set is swapped out first, so the endpoint holds no connections while they close
// and connection_from finds none. Closing the acceptor and the UDP socket ends their pending
// operations with operation_aborted, and cancelling the retry timer keeps any accept from being
// issued again.
void Server_endpoint::close() {
    if (state_->closed) {
        return;
    }
    state_->closed = true;
    std::set<std::shared_ptr<Connection>> connections;
    connections.swap(state_->connections);
    for (const std::shared_ptr<Connection>& connection : connections) {
        connection->close(nullptr);
    }
    state_->udp_link->close();
    std::error_code ignored;
    state_->acceptor.close(ignored);
    state_->udp.close(ignored);
    state_->retry.cancel();
}

// The port bound in the constructor.
std::uint16_t Server_endpoint::port() const noexcept {
    return state_->port;
}

std::shared_ptr<Udp_link> Server_endpoint::udp_link() const {
    return state_->udp_link;
}

// A linear search for the first open connection with that peer; null when there is none. The set
// is not guarded, so this runs on the I/O thread.
std::shared_ptr<Tcp_link> Server_endpoint::connection_from(const Endpoint& peer) const {
    for (const std::shared_ptr<Connection>& connection : state_->connections) {
        if (connection->comes_from(peer)) {
            return connection->link();
        }
    }
    return nullptr;
}

}  // namespace qiva::someip
