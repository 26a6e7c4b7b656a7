/*
 * Connects Sd_engine to the network. Shell owns two UDP sockets and a steady timer on an
 * io_context, passes each received datagram to the engine, and sends what the engine produces
 * through Datagram_sink::send. After each engine call it sets the timer to the engine's next
 * deadline, so advance runs only when something is due. Service_discovery holds Shell through a
 * shared_ptr that every pending handler also captures, so Shell outlives the facade; after stop or
 * detach those handlers return without touching the engine. Facade calls are dispatched or posted
 * to the I/O thread, except the subscribers and offers queries, which read the engine directly.
 */
#include "platform/someip/sd/service_discovery.h"

#include <array>
#include <atomic>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/someip/asio.h"
#include "platform/someip/sd/sd_engine.h"
#include "platform/someip/sd/sd_log.h"

namespace qiva::someip::sd {
namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// Large enough for any UDP datagram, so that nothing arrives cut short.
constexpr std::size_t receive_buffer_size = 65536;

// Joins the addresses with commas for log lines; an empty list reads "none".
std::string describe_peers(const std::vector<asio::ip::address_v4>& peers) {
    std::string text;
    for (const auto& peer : peers) {
        text += (text.empty() ? "" : ",") + peer.to_string();
    }
    return text.empty() ? "none" : text;
}

}  // namespace

// Members are built in declaration order, so settings_ exists before engine_ receives it, and the
// sockets exist before receivers_ points at them. The engine sends through this Shell, and its
// random seed comes from std::random_device.
class Service_discovery::Shell final : public Datagram_sink {
public:
    Shell(asio::io_context& io, Sd_settings settings, Sd_events& events)
        : io_(io),
          settings_(std::move(settings)),
          engine_(settings_, events, *this, std::random_device{}()),
          unicast_socket_(io),
          multicast_socket_(io),
          timer_(io) {}

    void start(const std::shared_ptr<Shell>& self);
    void stop();
    // The flag is atomic; later handlers see it through running() and return.
    void detach() { detached_ = true; }

    // Runs work on the I/O thread with the engine, unless discovery was stopped meanwhile.
    template <typename Work>
    static void on_io_thread(const std::shared_ptr<Shell>& self, bool may_run_inline, Work work) {
        // The job holds self, so Shell lives until the job runs. If stop or detach happened in the
        // meantime, the job does nothing. After the work it rearms the timer, because the work may
        // have changed the engine's next deadline.
        auto job = [self, work = std::move(work)]() mutable {
            if (!self->running()) {
                return;
            }
            work(self->engine_, Clock::now());
            self->rearm(self);
        };
        // dispatch runs the job at once when the caller is already running the io_context, and
        // queues it otherwise; post always queues it.
        if (may_run_inline) {
            asio::dispatch(self->io_, std::move(job));
        } else {
            asio::post(self->io_, std::move(job));
        }
    }

    const Sd_engine& engine() const { return engine_; }

    void send(const Datagram& datagram) override;

private:
    // There is one Receiver per socket. Its buffer and sender are reused for each read, so only
    // one read may be pending per Receiver; receive keeps this by starting the next read only from
    // the completion handler. The std::array never moves its elements, so handlers may capture a
    // reference to one.
    struct Receiver {
        Receiver(udp::socket& socket_to_read, Channel channel_of_socket)
            : socket(&socket_to_read), channel(channel_of_socket) {}

        udp::socket* socket;
        Channel channel;
        std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(receive_buffer_size);
        udp::endpoint sender;
    };

    bool running() const { return !stopped_ && !detached_; }
    void open_unicast();
    bool open_multicast();
    void receive(const std::shared_ptr<Shell>& self, Receiver& receiver);
    void rearm(const std::shared_ptr<Shell>& self);

    asio::io_context& io_;
    Sd_settings settings_;
    Sd_engine engine_;
    udp::socket unicast_socket_;
    udp::socket multicast_socket_;
    asio::steady_timer timer_;
    // Holds the deadline the timer was last set for, or nothing. rearm uses it to skip resetting
    // the timer when the engine's deadline has not changed.
    std::optional<Clock::time_point> armed_;
    std::array<Receiver, 2> receivers_{Receiver{unicast_socket_, Channel::unicast},
                                       Receiver{multicast_socket_, Channel::multicast}};
    bool started_ = false;
    bool stopped_ = false;
    std::atomic<bool> detached_{false};
    // Once set, this flag stays set, so the multicast send warning appears at most once per run.
    bool multicast_send_failed_ = false;
    std::set<asio::ip::address_v4> unicast_send_failed_;
};

void Service_discovery::Shell::start(const std::shared_ptr<Shell>& self) {
    // A second call returns without reopening anything.
    if (started_) {
        return;
    }
    open_unicast();
    // The multicast socket is only tried when multicast is enabled, and failing to open it is not
    // fatal. The engine learns the mode before any read starts.
    const bool multicast = settings_.multicast && open_multicast();
    engine_.set_multicast(multicast);
    started_ = true;
    log_line(
        ara::log::LogLevel::kInfo,
        "on " + settings_.unicast.to_string() + ":" + std::to_string(sd_port) +
            (multicast ? ", multicast " + sd_multicast_group().to_string() : ", no multicast") +
            ", peers " + describe_peers(settings_.peers));
    if (!multicast && settings_.peers.empty()) {
        log_line(ara::log::LogLevel::kWarn,
                 "neither multicast nor peers: no other participant will be found");
    }
    // receivers_[0] is the unicast reader; the multicast reader starts only when its socket
    // opened. rearm then sets the timer for whatever the engine already has due.
    receive(self, receivers_[0]);
    if (multicast) {
        receive(self, receivers_[1]);
    }
    rearm(self);
}

void Service_discovery::Shell::open_unicast() {
    const udp::endpoint local(settings_.unicast, sd_port);
    std::error_code error;
    unicast_socket_.open(udp::v4(), error);
    if (!error) {
        unicast_socket_.set_option(udp::socket::reuse_address(true), error);
    }
    if (!error) {
        unicast_socket_.bind(local, error);
    }
    if (!error) {
        // A full send buffer drops a datagram instead of stalling the I/O thread.
        unicast_socket_.non_blocking(true, error);
    }
    // The half-opened socket is closed before the throw. started_ stays false, so send keeps
    // ignoring datagrams and a later start tries again.
    if (error) {
        std::error_code ignored;
        unicast_socket_.close(ignored);
        throw std::runtime_error("SOME/IP-SD: cannot use " + settings_.unicast.to_string() + ":" +
                                 std::to_string(sd_port) + ": " + error.message());
    }
}

bool Service_discovery::Shell::open_multicast() {
    const auto group = sd_multicast_group();
    std::error_code error;
    // step names the last step attempted, so the warning says which one failed.
    const char* step = "open";
    multicast_socket_.open(udp::v4(), error);
    if (!error) {
        step = "share the port";
        multicast_socket_.set_option(udp::socket::reuse_address(true), error);
    }
    if (!error) {
        step = "bind";
        // This socket only receives. Datagrams to the group leave through the unicast socket,
        // which is why the interface and loopback options below are set on unicast_socket_.
        multicast_socket_.bind(udp::endpoint(group, sd_port), error);
    }
    if (!error) {
        step = "join the group";
        multicast_socket_.set_option(asio::ip::multicast::join_group(group, settings_.unicast),
                                     error);
    }
    if (!error) {
        step = "choose the sending interface";
        unicast_socket_.set_option(asio::ip::multicast::outbound_interface(settings_.unicast),
                                   error);
    }
    if (!error) {
        // Other participants on this host listen on the same interface.
        step = "loop multicast back";
        unicast_socket_.set_option(asio::ip::multicast::enable_loopback(true), error);
    }
    if (!error) {
        return true;
    }
    // Only the multicast socket is closed. Options that were already set on the unicast socket
    // stay, and the caller carries on without multicast.
    std::error_code ignored;
    multicast_socket_.close(ignored);
    log_line(ara::log::LogLevel::kWarn, "multicast " + group.to_string() + " unavailable (cannot " +
                                            step + ": " + error.message() +
                                            "); carrying on by unicast to peers " +
                                            describe_peers(settings_.peers));
    return false;
}

void Service_discovery::Shell::stop() {
    if (!started_ || stopped_) {
        return;
    }
    // stop_all runs while the sockets are open and started_ is still true, so what it sends can
    // still leave. Setting stopped_ afterwards makes the handlers that cancel and close complete
    // return early.
    engine_.stop_all(Clock::now());
    stopped_ = true;
    std::error_code ignored;
    timer_.cancel();
    unicast_socket_.close(ignored);
    multicast_socket_.close(ignored);
}

void Service_discovery::Shell::receive(const std::shared_ptr<Shell>& self, Receiver& receiver) {
    receiver.socket->async_receive_from(
        asio::buffer(receiver.buffer), receiver.sender,
        [self, &receiver](const std::error_code& error, std::size_t size) {
            // A handler that completes after stop, detach or cancellation ends the chain and
            // starts no new read.
            if (!self->running() || error == asio::error::operation_aborted) {
                return;
            }
            // Other errors are logged and reading continues; a datagram from a sender that is not
            // IPv4 is dropped.
            if (error) {
                log_line(ara::log::LogLevel::kWarn, "receive failed: " + error.message());
            } else if (receiver.sender.address().is_v4()) {
                self->engine_.receive(Clock::now(), receiver.sender.address().to_v4(),
                                      receiver.channel, receiver.buffer.data(), size);
                self->rearm(self);
            }
            // The next read reuses the buffer only after engine_.receive has returned from reading
            // it.
            self->receive(self, receiver);
        });
}

// Example: if the engine's deadline is unchanged from armed_, nothing happens; if there is no
// deadline, the timer is cancelled. expires_at cancels any earlier wait, and that wait's handler
// sees operation_aborted and returns.
void Service_discovery::Shell::rearm(const std::shared_ptr<Shell>& self) {
    const auto next = engine_.next_deadline();
    if (next == armed_) {
        return;
    }
    armed_ = next;
    if (!next) {
        timer_.cancel();
        return;
    }
    timer_.expires_at(*next);
    timer_.async_wait([self](const std::error_code& error) {
        if (!self->running() || error == asio::error::operation_aborted) {
            return;
        }
        // armed_ is cleared before advance, so rearm sets the timer again even when the next
        // deadline equals the one just handled.
        self->armed_.reset();
        self->engine_.advance(Clock::now());
        self->rearm(self);
    });
}

// Every datagram leaves through the unicast socket, so it comes from the SD port and goes to
// sd_port. Because the socket is non-blocking, a full buffer gives an error here instead of a
// wait.
void Service_discovery::Shell::send(const Datagram& datagram) {
    if (!started_) {
        return;  // calls before start() set up state; the network hears of it from start on
    }
    std::error_code error;
    unicast_socket_.send_to(asio::buffer(datagram.bytes),
                            udp::endpoint(datagram.destination, sd_port), 0, error);
    if (datagram.multicast) {
        if (error && !multicast_send_failed_) {
            log_line(ara::log::LogLevel::kWarn,
                     "cannot send to the multicast group (" + error.message() +
                         "); carrying on by unicast to peers " + describe_peers(settings_.peers));
        }
        multicast_send_failed_ = static_cast<bool>(error) || multicast_send_failed_;
        return;
    }
    // Said once per peer until a send to it works again.
    if (!error) {
        // A successful send removes the peer, so a later failure is logged again. New failures are
        // recorded only while fewer than max_senders peers are held; with the default of 256
        // already held, a new failing peer is not reported.
        unicast_send_failed_.erase(datagram.destination);
    } else if (unicast_send_failed_.size() < settings_.limits.max_senders &&
               unicast_send_failed_.insert(datagram.destination).second) {
        log_line(ara::log::LogLevel::kWarn,
                 "cannot send to " + datagram.destination.to_string() + ": " + error.message());
    }
}

Service_discovery::Service_discovery(asio::io_context& io, Sd_settings settings, Sd_events& events)
    : shell_(std::make_shared<Shell>(io, std::move(settings), events)) {}

// Only detaches. The sockets and timer stay with Shell until the last handler holding it is gone,
// and nothing is sent.
Service_discovery::~Service_discovery() {
    shell_->detach();
}

void Service_discovery::start() {
    shell_->start(shell_);
}

void Service_discovery::stop() {
    shell_->stop();
}

// Passes true, so a call made on the I/O thread updates the engine and the timer before it
// returns.
void Service_discovery::offer(const Offered_instance& instance) {
    Shell::on_io_thread(shell_, true,
                        [instance](Sd_engine& engine, Time now) { engine.offer(now, instance); });
}

void Service_discovery::stop_offer(std::uint16_t service, std::uint16_t instance) {
    Shell::on_io_thread(shell_, true, [service, instance](Sd_engine& engine, Time now) {
        engine.stop_offer(now, service, instance);
    });
}

// Answered on the calling thread, without going through the I/O thread.
std::vector<Endpoint> Service_discovery::subscribers(std::uint16_t service, std::uint16_t instance,
                                                     std::uint16_t eventgroup) const {
    return shell_->engine().subscribers(service, instance, eventgroup);
}

std::vector<Remote_offer> Service_discovery::offers(std::uint16_t service,
                                                    std::uint16_t instance) const {
    return shell_->engine().offers(service, instance);
}

void Service_discovery::find(std::uint16_t service, std::uint16_t instance) {
    // Passes false, so the work is always queued, even when called from the I/O thread, and never
    // runs inside the caller's own call.
    Shell::on_io_thread(shell_, false, [service, instance](Sd_engine& engine, Time now) {
        engine.find(now, service, instance);
    });
}

void Service_discovery::subscribe(std::uint16_t service, std::uint16_t instance,
                                  std::uint16_t eventgroup, Endpoint local_udp,
                                  std::optional<Endpoint> local_tcp) {
    // [=] copies the arguments into the job, which may run after this call returns.
    Shell::on_io_thread(shell_, false, [=](Sd_engine& engine, Time now) {
        engine.subscribe(now, service, instance, eventgroup, local_udp, local_tcp);
    });
}

void Service_discovery::unsubscribe(std::uint16_t service, std::uint16_t instance,
                                    std::uint16_t eventgroup) {
    Shell::on_io_thread(shell_, false, [=](Sd_engine& engine, Time now) {
        engine.unsubscribe(now, service, instance, eventgroup);
    });
}

}  // namespace qiva::someip::sd
