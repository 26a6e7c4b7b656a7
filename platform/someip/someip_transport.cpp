/*
 * Implements a SOME/IP transport. Impl owns one io_context run on its own thread, the per-slot
 * Server_endpoints, the client TCP channels, service discovery, and the tables of offers, known
 * remote instances, watchers and subscribers. Incoming messages arrive on the I/O thread through
 * Message_sink and Client_sink: requests are checked and handed to the offering provider under
 * offers_mutex_, replies complete Pending_calls, and notifications are posted to subscribers'
 * strands. Applications call from any thread, offering and sending events on the provider side,
 * and finding, watching and connecting, then calling, sending and subscribing through
 * Someip_remote, on the consumer side; I/O-thread state is reached only through run_on_io or
 * posted jobs, and futures run their continuations on the pool. Construction opens slot 1 and
 * starts discovery before the I/O thread runs; destruction stops discovery, closes endpoints and
 * channels on that thread, joins it, then fails the UDP calls still waiting.
 */
#include "platform/someip/someip_transport.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>
#include "platform/someip/asio.h"

#include "platform/com/com_exceptions.h"
#include "platform/com/strand.h"
#include "platform/someip/client_connection.h"
#include "platform/someip/header.h"
#include "platform/someip/pending_calls.h"
#include "platform/someip/reply_codes.h"
#include "platform/someip/request_check.h"
#include "platform/someip/sd/service_discovery.h"
#include "platform/someip/server_endpoint.h"
#include "platform/someip/someip_log.h"

namespace qiva::someip {
namespace {

using ac::com::Method_reply;
using ac::com::cpp_binding::Payload;
using ac::com::cpp_binding::Shared_payload;
using eb::com::runtime::Instance_id;
using eb::com::runtime::Service_handle;
using eb::com::runtime::Service_id;
using Clock = std::chrono::steady_clock;

// Sessions tried for a free one before a call is refused.
constexpr std::uint32_t session_attempts = 0xFFFF;
// The sweep over UDP calls runs this often per reply timeout.
constexpr int sweeps_per_timeout = 4;
// Lower bound on the sweep period, so a short reply timeout does not spin the timer: a 20 ms
// timeout would give 5 ms, which is raised to 10 ms.
constexpr std::chrono::milliseconds shortest_sweep{10};

// Unique among the processes of one host while process ids stay below 65535 apart.
std::uint16_t client_id_of_process() {
    // The result runs from 1 to 0xFFFF and is never 0, which the settings use for no client id.
    // Example: pid 70000 gives 70000 % 65535 = 4465, plus 1 = 4466.
    return static_cast<std::uint16_t>(static_cast<unsigned long>(::getpid()) % 0xFFFFUL + 1UL);
}

std::optional<asio::ip::address_v4> parse_address(const std::string& text) {
    // Empty when make_address_v4 rejects the text.
    std::error_code error;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(text, error);
    if (error) {
        return std::nullopt;
    }
    return address;
}

// "127.0.0.2:30501" -> address and port.
std::optional<std::pair<asio::ip::address_v4, std::uint16_t>> parse_endpoint(
    const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<asio::ip::address_v4> address = parse_address(text.substr(0, colon));
    unsigned port = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data() + colon + 1, end, port);
    if (!address || error != std::errc() || rest != end || port == 0 || port > 0xFFFF) {
        return std::nullopt;
    }
    return std::make_pair(*address, static_cast<std::uint16_t>(port));
}

std::string endpoint_text(const asio::ip::address_v4& address, std::uint16_t port) {
    // The same "address:port" form that parse_endpoint reads back, and by which handles and
    // Known_instance::endpoint are compared.
    return address.to_string() + ":" + std::to_string(port);
}

sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(endpoint.address.to_uint());
    peer.sin_port = htons(endpoint.port);
    return peer;
}

bool matches(const Instance_id& wanted, const Instance_id& offered) {
    // A wanted "*" matches every instance; otherwise the names must be equal.
    return wanted == "*" || wanted == offered;
}

// The way back of one request, kept by its reply callable. The request counts as waiting on
// its connection or socket until it is answered or its callable is gone unanswered.
class Reply_context {
public:
    // Holds one request's header and origin for its answer. The reply limit follows the way back:
    // the datagram limit for UDP origins, max_message_size for TCP. The constructor counts the
    // request as pending on its link, and finish counts it done exactly once, whether through send
    // or through the destructor when the last reply callable goes unanswered. The origin has
    // either a TCP or a UDP link.
    Reply_context(const Header& request, Request_origin origin, const Limits& limits)
        : request_(request),
          origin_(std::move(origin)),
          limit_(origin_.udp ? limits.max_udp_message_size : limits.max_message_size) {
        if (origin_.tcp) {
            origin_.tcp->request_started();
        } else {
            origin_.udp->request_started();
        }
    }
    ~Reply_context() { finish(); }
    Reply_context(const Reply_context&) = delete;
    Reply_context& operator=(const Reply_context&) = delete;

    void send(std::uint8_t binding_code, const Shared_payload& payload) {
        // wire_reply maps the provider's code and payload size to message type and return code;
        // the payload goes along only when that wire form carries one.
        const Wire_reply wire = wire_reply(binding_code, payload ? payload->size() : 0);
        Header header = request_;
        header.message_type = wire.message_type;
        header.return_code = wire.return_code;
        std::size_t size = wire.carries_payload && payload ? payload->size() : 0;
        if (!wire.representable) {
            log_warn() << "SOME/IP: application error " << binding_code
                       << " has no return code of its own; sent as E_NOT_OK (" << describe(request_)
                       << ")";
        }
        // Example: header plus a 2000-byte payload against a 1400-byte limit leaves only a
        // header-only error reply; only the TCP case is logged.
        if (header_size + size > limit_) {
            // Too long for its way back; over UDP the client fetches it again over TCP.
            if (!origin_.udp) {
                log_warn() << "SOME/IP: a reply of " << header_size + size
                           << " bytes exceeds the limit of " << limit_ << "; answered E_NOT_OK ("
                           << describe(request_) << ")";
            }
            header.message_type = message_type::error;
            header.return_code = return_code::not_ok;
            size = 0;
        }
        header = with_payload_size(header, size);
        // Over TCP the message shares ownership of the payload and is handed to the link; over UDP
        // the datagram leaves at once from the calling thread, and a failed send is only logged.
        if (origin_.tcp) {
            Outgoing_message message;
            message.header = encode_header(header);
            if (size != 0) {
                message.shared = payload;
            }
            origin_.tcp->send(std::move(message));
        } else if (!origin_.udp->send_to(origin_.peer, encode_header(header),
                                         size != 0 ? payload->data() : nullptr, size)) {
            log_warn() << "SOME/IP: a reply to " << origin_.peer_text() << " could not be sent ("
                       << describe(request_) << ")";
        }
        // The request stops counting as pending only after its answer has been handed on; the
        // destructor's later call then does nothing.
        finish();
    }

private:
    void finish() {
        // exchange lets only the first of send and the destructor update the link's count,
        // whichever thread each runs on.
        if (finished_.exchange(true)) {
            return;
        }
        if (origin_.tcp) {
            origin_.tcp->request_finished();
        } else {
            origin_.udp->request_finished();
        }
    }

    const Header request_;
    const Request_origin origin_;
    const std::size_t limit_;  // of a reply going back the way of the request
    std::atomic<bool> finished_{false};
};

// Where a remote service is reached.
struct Remote_target {
    // SOME/IP service id, as on the wire.
    std::uint16_t service{0};
    std::uint16_t instance{0};  // 0 when the deployment names none (never with discovery)
    // Where TCP calls and UDP calls go; discovery may give them different ports.
    Endpoint tcp;
    Endpoint udp;
    // The way calls prefer; a request too long for a datagram goes over TCP anyway.
    Protocol protocol{Protocol::tcp};
};

// What a remote service asks of its transport.
class Remote_calls {
public:
    // Someip_remote reaches the transport only through this interface, and each method may be
    // called from any thread.
    virtual bool is_known(const Service_handle& handle) const = 0;
    virtual std::uint64_t watch(const Service_id& service, const Instance_id& instance,
                                std::function<void()> on_change) = 0;
    virtual void unwatch(std::uint64_t watch_id) = 0;
    virtual eb::com::Future<Method_reply> call(const Remote_target& target, std::uint16_t method,
                                               Payload request) = 0;
    virtual bool send(const Remote_target& target, std::uint16_t method, Payload request) = 0;
    virtual std::uint64_t subscribe(const Remote_target& target, std::uint16_t event_id,
                                    ac::com::Event_callbacks callbacks) = 0;
    virtual void unsubscribe(std::uint64_t subscription_id) = 0;

protected:
    ~Remote_calls() = default;
};

// Holds the end of one subscription; destroying the Event_subscription that owns it unsubscribes.
class Someip_subscription final : public ac::com::Event_subscription::Impl {
public:
    explicit Someip_subscription(std::function<void()> end) : end_(std::move(end)) {}
    ~Someip_subscription() override { end_(); }

private:
    std::function<void()> end_;
};

// A remote service instance as applications call it.
class Someip_remote final : public ac::com::Remote_service {
public:
    // transport_ must outlive the remote; handle and target are fixed at connect.
    Someip_remote(Remote_calls& transport, Service_handle handle, Remote_target target)
        : transport_(transport), handle_(std::move(handle)), target_(target) {}
    // The watch id is read under the lock, but unwatch runs outside it: unwatch waits for a
    // running availability_changed, which takes the same mutex.
    ~Someip_remote() override {
        std::uint64_t watch_id = 0;
        {
            std::lock_guard<std::mutex> lock(availability_mutex_);
            watch_id = watch_id_;
        }
        if (watch_id != 0) {
            transport_.unwatch(watch_id);
        }
    }

    const Service_handle& handle() const noexcept override { return handle_; }
    // Asks the transport each time: true while a known instance matches the handle's service,
    // instance and endpoint.
    bool is_available() const override { return transport_.is_known(handle_); }
    // The availability seen now becomes the baseline, so the handler hears changes only. The first
    // call registers the watch; later ones only replace the handler. watch runs outside the mutex,
    // and its id is stored afterwards.
    void set_availability_handler(std::function<void(bool)> handler) override {
        bool watching = false;
        {
            std::lock_guard<std::mutex> lock(availability_mutex_);
            availability_handler_ = std::move(handler);
            watching = watch_id_ != 0;
            last_available_ = is_available();
        }
        if (!watching) {
            const std::uint64_t id = transport_.watch(handle_.service_id(), handle_.instance_id(),
                                                      [this] { availability_changed(); });
            std::lock_guard<std::mutex> lock(availability_mutex_);
            watch_id_ = id;
        }
    }
    // Fails at once with Service_not_available_exception while the instance is not known, and
    // nothing is sent.
    eb::com::Future<Method_reply> call(std::uint16_t method_id, Payload request) override {
        if (!is_available()) {
            return eb::com::make_exceptional_future<Method_reply>(
                std::make_exception_ptr(ac::com::Service_not_available_exception()));
        }
        return transport_.call(target_, method_id, std::move(request));
    }
    // False when the instance is not known or the transport could not send.
    bool send(std::uint16_t method_id, Payload request) override {
        return is_available() && transport_.send(target_, method_id, std::move(request));
    }
    // Not gated on availability: the subscription stays pending until the server acknowledges it.
    // The ending closure refers to the transport, which must outlive the subscription.
    ac::com::Event_subscription subscribe(std::uint16_t event_id,
                                          ac::com::Event_callbacks callbacks) override {
        const std::uint64_t id = transport_.subscribe(target_, event_id, std::move(callbacks));
        Remote_calls& transport = transport_;
        return ac::com::Event_subscription(
            std::make_unique<Someip_subscription>([&transport, id] { transport.unsubscribe(id); }));
    }

private:
    // Runs on the watch's strand, so calls of the handler never overlap.
    void availability_changed() {
        // Availability is read before the mutex is taken, and a repeat of the last value is
        // dropped. The handler is copied and called outside the lock, so it may call
        // set_availability_handler itself.
        std::function<void(bool)> handler;
        const bool available = is_available();
        {
            std::lock_guard<std::mutex> lock(availability_mutex_);
            if (available == last_available_) {
                return;
            }
            last_available_ = available;
            handler = availability_handler_;
        }
        if (handler) {
            handler(available);
        }
    }

    Remote_calls& transport_;
    const Service_handle handle_;
    const Remote_target target_;
    std::mutex availability_mutex_;  // guards the three members below
    std::function<void(bool)> availability_handler_;
    std::uint64_t watch_id_{0};
    bool last_available_{false};
};

}  // namespace

// One object receives the callbacks of the server endpoints, the client channels and discovery,
// and serves the remotes' calls; Someip_transport forwards to it.
class Someip_transport::Impl final : public Message_sink,
                                     public Client_sink,
                                     public Remote_calls,
                                     public sd::Sd_events {
public:
    Impl(Someip_transport& owner, Transport_settings settings, Pool pool);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void offer(ac::com::Service_provider& provider);
    void stop_offer(ac::com::Service_provider& provider);
    void send_event(const ac::com::Service_provider& provider, std::uint16_t event_id,
                    const Shared_payload& payload);

    eb::com::runtime::Service_handle_container find(const Service_id& service,
                                                    const Instance_id& instance) const;
    std::uint64_t watch(const Service_id& service, const Instance_id& instance,
                        std::function<void()> on_change) override;
    void unwatch(std::uint64_t watch_id) override;
    std::unique_ptr<ac::com::Remote_service> connect(const Service_handle& handle,
                                                     Protocol protocol);
    Service_handle handle_at(const Service_id& service, const Instance_id& instance,
                             const std::string& address, std::uint16_t port);
    std::uint16_t port(std::uint16_t slot) const;
    std::uint16_t client_id() const noexcept { return client_id_; }

    // Remote_calls (any thread).
    bool is_known(const Service_handle& handle) const override;
    eb::com::Future<Method_reply> call(const Remote_target& target, std::uint16_t method,
                                       Payload request) override;
    bool send(const Remote_target& target, std::uint16_t method, Payload request) override;
    std::uint64_t subscribe(const Remote_target& target, std::uint16_t event_id,
                            ac::com::Event_callbacks callbacks) override;
    void unsubscribe(std::uint64_t subscription_id) override;

    // Message_sink (I/O thread).
    void on_message(const Header& header, const std::uint8_t* payload,
                    const Request_origin& origin) override;
    void on_malformed(const Header& header, const char* reason,
                      const Request_origin& origin) override;
    // Client_sink (I/O thread).
    void on_client_message(Client_channel& channel, const Header& header,
                           const std::uint8_t* payload) override;
    void on_client_closed(const std::shared_ptr<Client_channel>& channel,
                          const std::string& reason) override;

    // Sd_events (I/O thread).
    void offers_changed(std::uint16_t service) override;
    void subscriber_added(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                          const Endpoint& subscriber) override;
    void subscription_state(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                            bool acknowledged) override;

private:
    // Keyed by (service, slot). provider is not owned; it stays valid while its entry exists,
    // since stop_offer removes the entry under offers_mutex_.
    struct Offer {
        ac::com::Service_provider* provider;
        const Service_deployment* deployment;
        std::shared_ptr<Udp_link> udp;  // the slot's socket, where its notifications leave
    };
    // One reachable instance, given through handle_at or learnt from discovery; service, instance
    // and endpoint text identify it to handles.
    struct Known_instance {
        Service_id service;
        Instance_id instance;
        std::string endpoint;  // "127.0.0.2:30501"
        Endpoint tcp;
        Endpoint udp;
        bool discovered{false};  // learnt from an offer, not given through handle_at()
        std::uint64_t offer{0};  // which learning of the offer (discovery's number)
    };
    // on_change is shared, so a posted call keeps it alive even after unwatch has removed the
    // entry.
    struct Watcher {
        Service_id service;
        Instance_id instance;  // "*" matches any
        std::shared_ptr<std::function<void()>> on_change;
        std::shared_ptr<ac::com::Strand> strand;
    };
    // (service, instance, eventgroup) of a subscription.
    using Group = std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>;
    // One application subscription. Several may share a group, and discovery hears of each group
    // once.
    struct Subscriber {
        Group group;
        std::uint16_t wire_event_id;
        // The server's endpoints: its notifications come from the UDP one (or over the
        // connection to the TCP one).
        Endpoint udp_source;
        Endpoint tcp_source;
        std::shared_ptr<ac::com::Event_callbacks> callbacks;
        std::shared_ptr<ac::com::Strand> strand;
    };

    template <typename Job>
    void run_on_io(Job&& job);
    const Service_deployment& deployment_of(const Service_id& service) const;
    void open_slot(std::uint16_t slot);

    void dispatch(const Header& header, const std::uint8_t* payload, const Request_origin& origin);
    void refuse(const Header& header, const Request_origin& origin,
                const Request_verdict& verdict) const;
    void on_udp_reply(const Header& header, const std::uint8_t* payload,
                      const Request_origin& origin);
    void on_notification(const Header& header, const std::uint8_t* payload, const Endpoint& source);

    std::uint16_t next_session() noexcept;
    Header request_header(std::uint16_t service, std::uint16_t method, std::uint16_t session,
                          std::size_t payload_size, std::uint8_t type) const noexcept;
    std::shared_ptr<Client_channel> channel_to(const Endpoint& remote);
    void call_over_tcp(const std::shared_ptr<Pending_call>& call, Payload request);
    void call_over_udp(const std::shared_ptr<Pending_call>& call, const Endpoint& remote,
                       const Payload& request);
    void arm_udp_sweep();
    void complete(const std::shared_ptr<Pending_call>& call, const Header& header,
                  const std::uint8_t* payload);
    // A call's future becomes ready where its reply is read, which wakes a waiting caller
    // at once; continuations attached to it run on the pool, never on the I/O thread.
    void fail(const std::shared_ptr<Pending_call>& call, std::exception_ptr error);
    void run_on_pool(std::function<void()> continuation);
    void changed(const Service_id& service, const Instance_id& instance);
    // The SOME/IP ids discovery knows a search by; none without deployment.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> discovery_ids(
        const Service_id& service, const Instance_id& instance) const;
    std::vector<Known_instance> discovered(const Service_deployment& deployment) const;
    void fail_calls_to(std::uint16_t service, const Endpoint& tcp);
    void send_notification_over_tcp(std::uint16_t slot, const Endpoint& subscriber,
                                    Outgoing_message message);
    void post_state(const Subscriber& subscriber, ac::com::Subscription_state state) const;

    Someip_transport& owner_;
    const Limits limits_;
    const Deployment deployment_;
    const std::uint16_t base_port_;
    asio::ip::address_v4 address_;
    std::uint16_t client_id_;
    std::shared_ptr<ac::com::static_thread_pool> pool_;
    // Sends future continuations to the pool through run_on_pool.
    const eb::com::detail::Continuation_runner continuations_{
        [this](std::function<void()> continuation) { run_on_pool(std::move(continuation)); }};
    // One counter for TCP calls, UDP calls and one-way sends, atomic because callers run on any
    // thread.
    std::atomic<std::uint32_t> session_counter_{0};
    // A separate counter for the session ids of notifications.
    std::atomic<std::uint32_t> notification_counter_{0};

    // Declared before every socket and timer, so that it goes after them.
    asio::io_context io_{1};
    // Keeps io_.run() from returning while nothing is waiting; the destructor stops io_
    // explicitly.
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    // I/O thread only (and the constructor, before the thread starts).
    std::map<std::uint16_t, std::unique_ptr<Server_endpoint>> endpoints_;
    // Expires UDP calls that have waited longer than udp_reply_timeout.
    asio::steady_timer udp_sweep_{io_};
    // Null without discovery. Started before the I/O thread runs, stopped first when it ends.
    std::unique_ptr<sd::Service_discovery> sd_;
    std::uint16_t slot_one_port_{0};  // where this process takes notifications
    // Runs the update requests of new subscribers on the pool, one at a time; stopped (and
    // waited for) before the offers it looks at go away.
    std::unique_ptr<ac::com::Strand> update_requests_;

    mutable std::mutex offers_mutex_;  // guards offers_ and ports_; held while a request is
                                       // handed to its provider
    std::map<std::pair<std::uint16_t, std::uint16_t>, Offer> offers_;  // (service, slot)
    // Written on the I/O thread (or in the constructor) and read by port() from any thread.
    std::map<std::uint16_t, std::uint16_t> ports_;                     // slot -> port

    std::mutex clients_mutex_;  // guards clients_ and stopping_
    // One channel per remote TCP endpoint, reused while it is open and not broken.
    std::map<Endpoint, std::shared_ptr<Client_channel>> clients_;
    // Once set, channel_to opens no channel, so none starts during teardown.
    bool stopping_{false};
    std::shared_ptr<Udp_link> udp_link_;  // slot 1's socket; UDP calls leave from there
    // UDP calls waiting for a reply, by session id.
    Pending_calls udp_calls_;
    // True while a sweep is armed or about to be; callers and the sweep share it.
    std::atomic<bool> udp_sweep_armed_{false};

    mutable std::mutex known_mutex_;  // guards known_, watchers_, subscribers_, acknowledged_
                                      // and next_id_
    std::vector<Known_instance> known_;
    std::map<std::uint64_t, Watcher> watchers_;
    std::map<std::uint64_t, Subscriber> subscribers_;
    std::set<Group> acknowledged_;  // subscriptions the server has acknowledged
    // Watches and subscriptions draw ids from one counter starting at 1, so 0 stays free to mean
    // none, as Someip_remote's watch_id_ uses it.
    std::uint64_t next_id_{1};

    std::thread io_thread_;  // started last
};

// ---- construction and teardown ----

Someip_transport::Impl::Impl(Someip_transport& owner, Transport_settings settings, Pool pool)
    : owner_(owner),
      limits_(settings.limits),
      deployment_(std::move(settings.deployment)),
      base_port_(settings.port),
      client_id_(settings.client_id != 0 ? settings.client_id : client_id_of_process()),
      pool_(pool()) {
    // The address must be IPv4; every slot binds to it, and discovery announces it.
    const std::optional<asio::ip::address_v4> address = parse_address(settings.address);
    if (!address) {
        throw std::runtime_error("SOME/IP: \"" + settings.address +
                                 "\" is not an IPv4 address for this process");
    }
    address_ = *address;
    // Slot 1 opens here on the constructor's thread, before the I/O thread exists. Its UDP socket
    // sends every UDP call, so their replies return to it, which is why on_message looks for UDP
    // replies on slot 1 only.
    open_slot(1);
    udp_link_ = endpoints_.at(1)->udp_link();
    // Subscriptions name this port as where their notifications are to be sent.
    slot_one_port_ = port(1);
    log_info() << "SOME/IP: serving on " << endpoint_text(address_, slot_one_port_)
               << " (TCP and UDP), client id " << hex16(client_id_);
    if (settings.discovery) {
        sd::Sd_settings discovery = std::move(*settings.discovery);
        // Discovery speaks from this process's own address.
        discovery.unicast = address_;
        // A peer list shared by every process names this one too.
        discovery.peers.erase(std::remove(discovery.peers.begin(), discovery.peers.end(), address_),
                              discovery.peers.end());
        // Made only with discovery, since only discovery reports new subscribers.
        update_requests_ = std::make_unique<ac::com::Strand>(pool_);
        sd_ = std::make_unique<sd::Service_discovery>(io_, std::move(discovery), *this);
        // Its I/O work runs once the thread below enters run().
        sd_->start();
    }
    // run() returns only after io_.stop(), since the work guard keeps it from running out of work;
    // after a logged exception the loop enters run() again.
    io_thread_ = std::thread([this] {
        for (;;) {
            try {
                io_.run();
                return;
            } catch (const std::exception& error) {
                // A handler's failure must not end the thread that every socket depends on.
                log_error() << "SOME/IP: I/O job failed: " << error.what();
            } catch (...) {
                log_error() << "SOME/IP: I/O job failed with an unknown exception";
            }
        }
    });
    // Named for whoever looks at the process's threads (top -H, /proc/PID/task).
    ::pthread_setname_np(io_thread_.native_handle(), "someip-io");
}

// The order matters. stopping_ is set first, so no channel opens meanwhile; then, on the I/O
// thread, discovery stops while the endpoints still exist, endpoints and channels close and the
// sweep is cancelled; only then is the thread stopped and joined.
Someip_transport::Impl::~Impl() {
    {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        stopping_ = true;
    }
    run_on_io([this] {
        if (sd_) {
            sd_->stop();  // the withdrawals go out while the endpoints still exist
        }
        for (auto& entry : endpoints_) {
            entry.second->close();
        }
        // Copied under the lock and closed outside it, so no lock is held while each channel
        // closes.
        std::vector<std::shared_ptr<Client_channel>> channels;
        {
            std::lock_guard<std::mutex> lock(clients_mutex_);
            for (auto& entry : clients_) {
                channels.push_back(entry.second);
            }
        }
        for (const auto& channel : channels) {
            channel->close("the transport stops");
        }
        udp_sweep_.cancel();
    });
    // stop ends run() despite the work guard; handlers still queued do not run.
    io_.stop();
    io_thread_.join();
    update_requests_.reset();  // stops and waits for a running update request
    // Fails every UDP call still waiting; with the I/O thread gone, no reply or sweep can complete
    // them any more.
    for (const std::shared_ptr<Pending_call>& call : udp_calls_.close()) {
        fail(call, std::make_exception_ptr(ac::com::Service_not_available_exception()));
    }
    // Swapped out under the lock, so that destroying them, which waits on each strand, happens
    // after the lock is released; a running watch callback of a Someip_remote takes known_mutex_
    // through is_available.
    std::map<std::uint64_t, Watcher> watchers;
    std::map<std::uint64_t, Subscriber> subscribers;
    {
        std::lock_guard<std::mutex> lock(known_mutex_);
        watchers.swap(watchers_);
        subscribers.swap(subscribers_);
    }
    // Each strand is stopped and waited for as it is destroyed here.
}

// Runs job on the I/O thread and blocks until it has finished, rethrowing whatever it threw. On
// the I/O thread itself it runs inline, since waiting there for a posted job would never end. The
// job is captured by reference, which holds because this call waits.
template <typename Job>
void Someip_transport::Impl::run_on_io(Job&& job) {
    if (io_thread_.get_id() == std::this_thread::get_id()) {
        job();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    asio::post(io_, [&job, &done] {
        try {
            job();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

// Binds a slot's endpoints once, on the I/O thread or in the constructor. With base port 30500,
// slot 3 asks for 30502; base 65535 with slot 2 would give 65536 and throws; base port 0 lets each
// slot take any free port. The endpoint starts before it is listed, and its port is published
// under offers_mutex_ for port().
void Someip_transport::Impl::open_slot(std::uint16_t slot) {
    if (endpoints_.count(slot) != 0) {
        return;
    }
    std::uint16_t wanted = 0;
    if (base_port_ != 0) {
        const unsigned port = unsigned{base_port_} + slot - 1U;
        if (port > 0xFFFF) {
            throw std::runtime_error("SOME/IP: instance slot " + std::to_string(slot) +
                                     " lies beyond port 65535");
        }
        wanted = static_cast<std::uint16_t>(port);
    }
    auto endpoint = std::make_unique<Server_endpoint>(io_, address_, wanted, slot, limits_, *this);
    endpoint->start();
    {
        std::lock_guard<std::mutex> lock(offers_mutex_);
        ports_[slot] = endpoint->port();
    }
    endpoints_.emplace(slot, std::move(endpoint));
}

std::uint16_t Someip_transport::Impl::port(std::uint16_t slot) const {
    std::lock_guard<std::mutex> lock(offers_mutex_);
    auto found = ports_.find(slot);
    return found == ports_.end() ? 0 : found->second;
}

const Service_deployment& Someip_transport::Impl::deployment_of(const Service_id& service) const {
    // Throws Invalid_argument_exception for a service that has no deployment.
    const Service_deployment* found = deployment_.find(service);
    if (found == nullptr) {
        throw ac::com::Invalid_argument_exception("SOME/IP: " + service + " has no deployment");
    }
    return *found;
}

// ---- provider side ----

void Someip_transport::Impl::offer(ac::com::Service_provider& provider) {
    // Without a deployment, or with the wildcard instance, the service is offered in this process
    // only, and that is not an error.
    const Service_deployment* deployment = deployment_.find(provider.service_id());
    std::optional<std::uint16_t> slot;
    if (deployment != nullptr) {
        slot = Deployment::instance_number(*deployment, provider.instance_id());
    }
    if (!slot || *slot == any_instance) {
        log_info() << "SOME/IP: " << provider.service_id() << " " << provider.instance_id()
                   << " has no deployment; offered in this process only";
        return;
    }
    // The slot's endpoints exist before requests can be handed to the instance.
    std::shared_ptr<Udp_link> udp;
    // The slot opens on the I/O thread, which owns endpoints_; a bind failure comes back here as
    // an exception through run_on_io.
    run_on_io([this, &slot, &udp] {
        open_slot(*slot);
        udp = endpoints_.at(*slot)->udp_link();
    });
    std::lock_guard<std::mutex> lock(offers_mutex_);
    const auto key = std::make_pair(deployment->someip_service, *slot);
    // A second offer of the same service in the same slot throws; the slot's endpoints stay open.
    if (!offers_.emplace(key, Offer{&provider, deployment, std::move(udp)}).second) {
        throw ac::com::Invalid_argument_exception(
            "Service instance is offered already: " + provider.service_id() + " " +
            provider.instance_id());
    }
    if (sd_) {
        // Posted under the lock, so that offers and withdrawals reach discovery in order.
        sd::Offered_instance offered;
        offered.service = deployment->someip_service;
        offered.instance = *slot;
        offered.major = deployment->major_version;
        offered.minor = deployment->minor_version;
        // offers_mutex_ is still held, so ports_ can be read here.
        offered.tcp = Endpoint{address_, ports_.at(*slot), Protocol::tcp};
        offered.udp = Endpoint{address_, ports_.at(*slot), Protocol::udp};
        // The low 16 bits of the description count the events, and each event gets its eventgroup,
        // e.g. 3 events give the eventgroups of events 0, 1 and 2.
        const std::uint32_t events = provider.description() & 0xFFFFU;
        for (std::uint32_t event = 0; event < events; ++event) {
            offered.eventgroups.push_back(
                Deployment::eventgroup(static_cast<std::uint16_t>(event)));
        }
        sd_->offer(offered);
    }
}

void Someip_transport::Impl::stop_offer(ac::com::Service_provider& provider) {
    // Requests are handed over under the same lock, so once it is taken here none is in
    // progress, and none follows once the entry is gone.
    std::lock_guard<std::mutex> lock(offers_mutex_);
    // Only the first entry with this provider is removed; an unknown provider changes nothing.
    for (auto entry = offers_.begin(); entry != offers_.end(); ++entry) {
        if (entry->second.provider == &provider) {
            const auto [service, slot] = entry->first;
            offers_.erase(entry);
            if (sd_) {
                sd_->stop_offer(service, slot);
            }
            return;
        }
    }
}

void Someip_transport::Impl::send_event(const ac::com::Service_provider& provider,
                                        std::uint16_t event_id, const Shared_payload& payload) {
    // Without discovery there is no subscriber list, and a null payload is not sent.
    if (!sd_ || !payload) {
        return;  // subscribers are known through discovery only
    }
    std::uint16_t service = 0;
    std::uint16_t slot = 0;
    std::uint8_t major = 0;
    std::shared_ptr<Udp_link> udp;
    {
        // The offer's key, version and socket are copied under the lock, and the sending happens
        // outside it.
        std::lock_guard<std::mutex> lock(offers_mutex_);
        const auto found = std::find_if(offers_.begin(), offers_.end(), [&](const auto& entry) {
            return entry.second.provider == &provider;
        });
        if (found == offers_.end()) {
            return;
        }
        std::tie(service, slot) = found->first;
        major = found->second.deployment->major_version;
        udp = found->second.udp;
    }
    const std::vector<Endpoint> subscribers =
        sd_->subscribers(service, slot, Deployment::eventgroup(event_id));
    if (subscribers.empty()) {
        return;
    }
    Header header;
    header.service_id = service;
    header.method_id = Deployment::wire_event_id(event_id);
    // Session ids run from 1 to 0xFFFF and skip 0: counter 0 gives 1, 0xFFFE gives 0xFFFF, and
    // 0xFFFF gives 1 again.
    header.session_id = static_cast<std::uint16_t>(
        notification_counter_.fetch_add(1, std::memory_order_relaxed) % 0xFFFFU + 1U);
    header.interface_version = major;
    header.message_type = message_type::notification;
    header = with_payload_size(header, payload->size());
    const Header_bytes bytes = encode_header(header);
    // TCP subscribers are reached through the I/O thread; UDP ones get a datagram from the
    // offering slot's socket on this thread. Only the UDP way has a size check.
    for (const Endpoint& subscriber : subscribers) {
        if (subscriber.protocol == Protocol::tcp) {
            Outgoing_message message;
            message.header = bytes;
            message.shared = payload;
            send_notification_over_tcp(slot, subscriber, std::move(message));
        } else if (header_size + payload->size() > limits_.max_udp_message_size) {
            log_warn() << "SOME/IP: a notification of " << header_size + payload->size()
                       << " bytes does not fit a datagram; not sent to " << subscriber.to_string()
                       << " (" << describe(header) << ")";
        } else if (!udp->send_to(to_sockaddr(subscriber), bytes, payload->data(),
                                 payload->size())) {
            log_warn() << "SOME/IP: a notification could not be sent to " << subscriber.to_string()
                       << " (" << describe(header) << ")";
        }
    }
}

void Someip_transport::Impl::send_notification_over_tcp(std::uint16_t slot,
                                                        const Endpoint& subscriber,
                                                        Outgoing_message message) {
    // Connections are the I/O thread's; a subscriber that gave only a TCP endpoint is reached
    // over the connection it opened from there.
    asio::post(io_, [this, slot, subscriber, message = std::move(message)]() mutable {
        // The lambda is mutable so the message can be moved on into send; a slot or connection
        // that is gone by now costs only a log line.
        const auto endpoint = endpoints_.find(slot);
        std::shared_ptr<Tcp_link> link =
            endpoint == endpoints_.end() ? nullptr : endpoint->second->connection_from(subscriber);
        if (!link || !link->send(std::move(message))) {
            log_warn() << "SOME/IP: no connection from " << subscriber.to_string()
                       << " takes its notification";
        }
    });
}

void Someip_transport::Impl::on_message(const Header& header, const std::uint8_t* payload,
                                        const Request_origin& origin) {
    // The order of the checks matters. A response or error on slot 1's UDP socket with this
    // process's client id answers one of its UDP calls; a notification over UDP goes to
    // subscribers; everything else, including replies on other slots, is checked as a request and
    // then refused or dispatched.
    const bool reply =
        header.message_type == message_type::response || header.message_type == message_type::error;
    if (reply && origin.udp && origin.slot == 1 && header.client_id == client_id_) {
        on_udp_reply(header, payload, origin);
        return;
    }
    if (header.message_type == message_type::notification && origin.udp) {
        // The peer is stored in network order and is turned back into an Endpoint to be matched
        // against subscriptions.
        const Endpoint source{asio::ip::address_v4(ntohl(origin.peer.sin_addr.s_addr)),
                              ntohs(origin.peer.sin_port), Protocol::udp};
        on_notification(header, payload, source);
        return;
    }
    const Request_verdict verdict = check_request_header(header);
    if (verdict.action != Request_action::dispatch) {
        refuse(header, origin, verdict);
        return;
    }
    dispatch(header, payload, origin);
}

void Someip_transport::Impl::on_malformed(const Header& header, const char* reason,
                                          const Request_origin& origin) {
    // A malformed message is refused with malformed_message; refuse() decides from the verdict
    // whether it is answered.
    refuse(header, origin, someip::refuse(header, return_code::malformed_message, reason));
}

void Someip_transport::Impl::dispatch(const Header& header, const std::uint8_t* payload,
                                      const Request_origin& origin) {
    // Starts as dispatch, so only a refusal below changes what happens after the lock.
    Request_verdict verdict{Request_action::dispatch, return_code::ok, ""};
    {
        std::lock_guard<std::mutex> lock(offers_mutex_);
        // Keyed by service and slot: each slot holds one instance of a service, so the same
        // service in another slot is another offer.
        auto found = offers_.find(std::make_pair(header.service_id, origin.slot));
        if (found == offers_.end()) {
            verdict = someip::refuse(header, return_code::unknown_service,
                                     "service not offered at this endpoint");
        } else if (header.interface_version != found->second.deployment->major_version) {
            verdict = someip::refuse(header, return_code::wrong_interface_version,
                                     "wrong interface version");
        } else {
            ac::com::cpp_binding::Reply_callable reply;
            // Only a request gets a reply callable; other message types get an empty one, and
            // nothing answers them.
            if (header.message_type == message_type::request) {
                // The context is shared by every copy of the callable; if the provider drops them
                // all unanswered, its destructor still ends the pending count.
                auto context = std::make_shared<Reply_context>(header, origin, limits_);
                reply = [context](std::uint8_t code, Shared_payload reply_payload) {
                    context->send(code, reply_payload);
                };
            }
            // Called under offers_mutex_, so stop_offer waits until the provider has taken the
            // request. The payload is copied out, because the buffer it points into is reused.
            const ac::com::Dispatch_result result = found->second.provider->handle_request(
                header.method_id, header.session_id,
                Payload(payload, payload + header.payload_size()), std::move(reply));
            if (result != ac::com::Dispatch_result::accepted) {
                verdict = someip::refuse(header, dispatch_return_code(result),
                                         result == ac::com::Dispatch_result::unknown_method
                                             ? "unknown method"
                                             : "the service is being withdrawn");
            }
        }
    }
    // Refused after the lock has been released.
    if (verdict.action != Request_action::dispatch) {
        refuse(header, origin, verdict);
    }
}

void Someip_transport::Impl::refuse(const Header& header, const Request_origin& origin,
                                    const Request_verdict& verdict) const {
    // Every refusal is logged; only an answer verdict sends a header-only error back along the
    // origin.
    const bool answer = verdict.action == Request_action::answer;
    log_warn() << "SOME/IP: refused a message from " << origin.peer_text() << " ("
               << describe(header) << "): " << verdict.reason
               << (answer ? "; answered " : "; not answered")
               << (answer ? return_code_name(verdict.return_code) : "");
    if (answer) {
        send_header_only(origin, error_header(header, verdict.return_code));
    }
}

// ---- consumer side ----

std::uint16_t Someip_transport::Impl::next_session() noexcept {
    // The same wrap as for notifications, from 1 to 0xFFFF and never 0; the counter is shared by
    // all calls and sends.
    return static_cast<std::uint16_t>(
        session_counter_.fetch_add(1, std::memory_order_relaxed) % 0xFFFFU + 1U);
}

Header Someip_transport::Impl::request_header(std::uint16_t service, std::uint16_t method,
                                              std::uint16_t session, std::size_t payload_size,
                                              std::uint8_t type) const noexcept {
    // Only ids, message type and, through with_payload_size, the length are set; other fields keep
    // Header's defaults.
    Header header;
    header.service_id = service;
    header.method_id = method;
    header.client_id = client_id_;
    header.session_id = session;
    header.message_type = type;
    return with_payload_size(header, payload_size);
}

std::shared_ptr<Client_channel> Someip_transport::Impl::channel_to(const Endpoint& remote) {
    // Empty once stopping. A closed or broken channel is replaced in the map by a new one; the old
    // one's on_client_closed removes its entry only while it is still the one listed.
    std::lock_guard<std::mutex> lock(clients_mutex_);
    if (stopping_) {
        return nullptr;
    }
    std::shared_ptr<Client_channel>& channel = clients_[remote];
    if (!channel || !channel->link->is_open() || channel->link->is_broken()) {
        channel = open_client_channel(io_, address_, remote, limits_, *this);
    }
    return channel;
}

eb::com::Future<Method_reply> Someip_transport::Impl::call(const Remote_target& target,
                                                           std::uint16_t method, Payload request) {
    auto call = std::make_shared<Pending_call>();
    call->service = target.service;
    call->method = method;
    call->tcp_endpoint = target.tcp;
    // The future is taken before anything is sent, so a reply that comes back at once still finds
    // it.
    eb::com::Future<Method_reply> reply = call->promise.get_future();
    // A request too long for a datagram goes over TCP.
    if (target.protocol == Protocol::udp &&
        header_size + request.size() <= limits_.max_udp_message_size) {
        // The call keeps a copy for a retry over TCP; the I/O thread may take it out as soon
        // as the call is pending, so the datagram goes out from the caller's own.
        call->request = request;
        call_over_udp(call, target.udp, request);
    } else {
        call_over_tcp(call, std::move(request));
    }
    return reply;
}

void Someip_transport::Impl::call_over_tcp(const std::shared_ptr<Pending_call>& call,
                                           Payload request) {
    // Fails the call with Service_not_available_exception when no channel can be had.
    const std::shared_ptr<Client_channel> channel = channel_to(call->tcp_endpoint);
    if (!channel) {
        fail(call, std::make_exception_ptr(ac::com::Service_not_available_exception()));
        return;
    }
    std::uint16_t session = 0;
    // Looks for a session id that no call on this channel waits on: if session 5 is taken, 6 is
    // tried next, and after 0xFFFF tries every id counts as busy. A closed channel fails the call
    // instead.
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (attempt == session_attempts) {
            fail(call, std::make_exception_ptr(ac::com::Remote_call_exception(
                           "SOME/IP: every session id is waiting for a reply")));
            return;
        }
        session = next_session();
        const Pending_calls::Added added = channel->calls.add(session, call);
        if (added == Pending_calls::Added::added) {
            break;
        }
        if (added == Pending_calls::Added::closed) {
            fail(call, std::make_exception_ptr(ac::com::Service_not_available_exception()));
            return;
        }
    }
    Outgoing_message message;
    message.header = encode_header(request_header(call->service, call->method, session,
                                                  request.size(), message_type::request));
    message.owned = std::move(request);
    // If sending fails, the call is taken back by its session; take finds nothing when the
    // channel's close has already failed it, so the promise is failed once.
    if (!channel->link->send(std::move(message))) {
        if (std::shared_ptr<Pending_call> taken = channel->calls.take(session)) {
            fail(taken, std::make_exception_ptr(ac::com::Service_not_available_exception()));
        }
    }
}

void Someip_transport::Impl::call_over_udp(const std::shared_ptr<Pending_call>& call,
                                           const Endpoint& remote, const Payload& request) {
    std::uint16_t session = 0;
    // The deadline is set before the call is listed, so the sweep never sees a call without one.
    call->deadline = Clock::now() + limits_.udp_reply_timeout;
    // The same search for a free session as over TCP, in the UDP table.
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (attempt == session_attempts) {
            fail(call, std::make_exception_ptr(ac::com::Remote_call_exception(
                           "SOME/IP: every session id is waiting for a reply")));
            return;
        }
        session = next_session();
        const Pending_calls::Added added = udp_calls_.add(session, call);
        if (added == Pending_calls::Added::added) {
            break;
        }
        if (added == Pending_calls::Added::closed) {
            fail(call, std::make_exception_ptr(ac::com::Service_not_available_exception()));
            return;
        }
    }
    // The first pending UDP call starts the sweep; the timer is armed on the I/O thread, which
    // owns it.
    if (!udp_sweep_armed_.exchange(true)) {
        asio::post(io_, [this] { arm_udp_sweep(); });
    }
    const Header header =
        request_header(call->service, call->method, session, request.size(), message_type::request);
    // Sent from the caller's thread through slot 1's socket, so the reply comes back there.
    if (!udp_link_->send_to(to_sockaddr(remote), encode_header(header), request.data(),
                            request.size())) {
        // take returns null if the sweep has already taken the call, so the promise is failed
        // once.
        if (std::shared_ptr<Pending_call> taken = udp_calls_.take(session)) {
            fail(taken, std::make_exception_ptr(ac::com::Remote_call_exception(
                            "SOME/IP: the request could not be sent to " + remote.to_string())));
        }
    }
}

void Someip_transport::Impl::arm_udp_sweep() {
    // Example: a 2000 ms timeout is swept every 500 ms, so a call fails at most about a quarter of
    // the timeout late.
    const auto period =
        std::max(shortest_sweep, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     limits_.udp_reply_timeout / sweeps_per_timeout));
    udp_sweep_.expires_after(period);
    udp_sweep_.async_wait([this](const std::error_code& error) {
        // An error means the timer was cancelled at teardown.
        if (error) {
            return;
        }
        // Expired calls leave the table and fail with a timeout.
        for (const std::shared_ptr<Pending_call>& call : udp_calls_.take_expired(Clock::now())) {
            fail(call, std::make_exception_ptr(ac::com::Remote_call_exception(
                           "SOME/IP: no reply over UDP within " +
                           std::to_string(limits_.udp_reply_timeout.count()) + " ms")));
        }
        // The sweep stays armed while calls remain.
        if (!udp_calls_.empty()) {
            arm_udp_sweep();
            return;
        }
        udp_sweep_armed_ = false;
        // A call added between the check and the flag would otherwise wait unswept.
        if (!udp_calls_.empty() && !udp_sweep_armed_.exchange(true)) {
            arm_udp_sweep();
        }
    });
}

bool Someip_transport::Impl::send(const Remote_target& target, std::uint16_t method,
                                  Payload request) {
    // A one-way message is not tracked, so its session id need not be free.
    const std::uint16_t session = next_session();
    const Header header = request_header(target.service, method, session, request.size(),
                                         message_type::request_no_return);
    // UDP when asked for and the message fits a datagram, otherwise TCP. The result tells whether
    // it was sent or handed to the connection.
    if (target.protocol == Protocol::udp &&
        header_size + request.size() <= limits_.max_udp_message_size) {
        return udp_link_->send_to(to_sockaddr(target.udp), encode_header(header), request.data(),
                                  request.size());
    }
    const std::shared_ptr<Client_channel> channel = channel_to(target.tcp);
    if (!channel) {
        return false;
    }
    Outgoing_message message;
    message.header = encode_header(header);
    message.owned = std::move(request);
    return channel->link->send(std::move(message));
}

void Someip_transport::Impl::on_client_message(Client_channel& channel, const Header& header,
                                               const std::uint8_t* payload) {
    // Notifications also come over the connections this process opened; they are matched by the
    // channel's remote endpoint.
    if (header.message_type == message_type::notification) {
        on_notification(header, payload, channel.remote);
        return;
    }
    const char* problem = nullptr;
    std::shared_ptr<Pending_call> call;
    // Only a response or error with this client id and a waiting session completes a call; take
    // removes the call, so a repeated reply is dropped.
    if (header.message_type != message_type::response &&
        header.message_type != message_type::error) {
        problem = "not a reply";
    } else if (header.client_id != client_id_) {
        problem = "a reply for another client";
    } else if (!(call = channel.calls.take(header.session_id))) {
        problem = "no call waits for this reply";
    }
    if (problem != nullptr) {
        log_warn() << "SOME/IP: dropped a message from " << channel.remote.to_string() << " ("
                   << describe(header) << "): " << problem;
        return;
    }
    complete(call, header, payload);
}

void Someip_transport::Impl::on_udp_reply(const Header& header, const std::uint8_t* payload,
                                          const Request_origin& origin) {
    // Reached only for UDP replies on slot 1 that carry this client id.
    std::shared_ptr<Pending_call> call = udp_calls_.take(header.session_id);
    if (!call) {
        log_warn() << "SOME/IP: dropped a message from " << origin.peer_text() << " ("
                   << describe(header) << "): no call waits for this reply";
        return;
    }
    // The saved request moves into a call over TCP to tcp_endpoint under a new session id, and the
    // same future completes from there.
    if (header.message_type == message_type::error && header.return_code == return_code::not_ok &&
        header.payload_size() == 0) {
        // The reply did not fit into a datagram (or the call failed without data, which the
        // same call over TCP reports as well).
        call_over_tcp(call, std::move(call->request));
        return;
    }
    complete(call, header, payload);
}

void Someip_transport::Impl::complete(const std::shared_ptr<Pending_call>& call,
                                      const Header& header, const std::uint8_t* payload) {
    // A reply naming another service or method fails the call rather than completing it.
    if (header.service_id != call->service || header.method_id != call->method) {
        fail(call, std::make_exception_ptr(ac::com::Remote_call_exception(
                       "SOME/IP: the reply names another method (" + describe(header) + ")")));
        return;
    }
    // client_reply turns message type, return code and size into an outcome; a reply copies the
    // payload out of the reused buffer, and its continuations run on the pool.
    const Client_reply outcome =
        client_reply(header.message_type, header.return_code, header.payload_size());
    switch (outcome.outcome) {
        case Reply_outcome::reply: {
            call->promise.set_value_via(
                Method_reply{outcome.binding_code,
                             Payload(payload, payload + header.payload_size())},
                continuations_);
            return;
        }
        case Reply_outcome::service_not_available:
            fail(call, std::make_exception_ptr(ac::com::Service_not_available_exception()));
            return;
        case Reply_outcome::method_not_available:
            fail(call, std::make_exception_ptr(ac::com::Method_not_available_exception()));
            return;
        case Reply_outcome::refused:
            fail(call, std::make_exception_ptr(ac::com::Remote_call_exception(
                           std::string("SOME/IP: the call was refused: ") + outcome.text + " (" +
                           describe(header) + ")")));
            return;
    }
}

void Someip_transport::Impl::fail(const std::shared_ptr<Pending_call>& call,
                                  std::exception_ptr error) {
    // Continuations go to the pool through continuations_.
    call->promise.set_exception_via(std::move(error), continuations_);
}

void Someip_transport::Impl::run_on_pool(std::function<void()> continuation) {
    // Only a pool that stopped already leaves no other choice than this thread.
    if (!pool_->post(continuation)) {
        // The continuation is passed as an lvalue, so this copy remains to run here when the pool
        // refuses it.
        continuation();
    }
}

void Someip_transport::Impl::on_client_closed(const std::shared_ptr<Client_channel>& channel,
                                              const std::string& reason) {
    // Closing the channel's table hands back every call still waiting, and each one fails.
    const std::vector<std::shared_ptr<Pending_call>> calls = channel->calls.close();
    if (!calls.empty()) {
        log_warn() << "SOME/IP: " << reason << "; " << calls.size()
                   << " calls waiting for their reply failed";
    } else {
        log_info() << "SOME/IP: " << reason;
    }
    for (const std::shared_ptr<Pending_call>& call : calls) {
        fail(call, std::make_exception_ptr(ac::com::Service_not_available_exception()));
    }
    std::lock_guard<std::mutex> lock(clients_mutex_);
    // The entry goes only if it still names this channel; channel_to may already have put a new
    // one there.
    auto found = clients_.find(channel->remote);
    if (found != clients_.end() && found->second == channel) {
        clients_.erase(found);
    }
}

void Someip_transport::Impl::on_notification(const Header& header, const std::uint8_t* payload,
                                             const Endpoint& source) {
    // Matched by service, wire event id and the server's source endpoint, UDP or TCP by the way
    // the message came. The payload is copied once and shared by all matching subscribers; each
    // sample is posted to the subscriber's strand, so one subscriber gets samples in order and off
    // the I/O thread.
    std::shared_ptr<const Payload> sample;
    // Held across the posts, so a subscriber removed by unsubscribe gets no sample posted after
    // its removal.
    std::lock_guard<std::mutex> lock(known_mutex_);
    for (const auto& entry : subscribers_) {
        const Subscriber& subscriber = entry.second;
        // Instances of one service at one address differ in their ports only.
        const Endpoint& expected =
            source.protocol == Protocol::udp ? subscriber.udp_source : subscriber.tcp_source;
        if (std::get<0>(subscriber.group) != header.service_id ||
            subscriber.wire_event_id != header.method_id || expected.address != source.address ||
            expected.port != source.port) {
            continue;
        }
        if (!sample) {
            sample = std::make_shared<const Payload>(payload, payload + header.payload_size());
        }
        std::shared_ptr<ac::com::Event_callbacks> callbacks = subscriber.callbacks;
        subscriber.strand->internal_post([callbacks, sample] {
            if (callbacks->sample) {
                callbacks->sample(*sample);
            }
        });
    }
    if (!sample) {
        log_info() << "SOME/IP: dropped a notification from " << source.to_string() << " ("
                   << describe(header) << "): nobody subscribed to it";
    }
}

std::uint64_t Someip_transport::Impl::subscribe(const Remote_target& target, std::uint16_t event_id,
                                                ac::com::Event_callbacks callbacks) {
    // Each subscription gets its own strand on the pool for its sample and state callbacks.
    Subscriber subscriber{Group(target.service, target.instance, Deployment::eventgroup(event_id)),
                          Deployment::wire_event_id(event_id),
                          target.udp,
                          target.tcp,
                          std::make_shared<ac::com::Event_callbacks>(std::move(callbacks)),
                          std::make_shared<ac::com::Strand>(pool_)};
    const Group group = subscriber.group;
    // The initial state is posted under known_mutex_, as subscription_state posts its updates, so
    // a later acknowledgement cannot overtake it.
    std::lock_guard<std::mutex> lock(known_mutex_);
    // Subscribed once the server has acknowledged the eventgroup; pending until then and
    // whenever the instance is gone.
    post_state(subscriber, acknowledged_.count(group) != 0
                               ? ac::com::Subscription_state::subscribed
                               : ac::com::Subscription_state::subscription_pending);
    // Only the group's first subscriber asks discovery to subscribe, and only with an instance
    // number; the subscription names slot 1's UDP port as where notifications go.
    const bool first = std::none_of(subscribers_.begin(), subscribers_.end(),
                                    [&](const auto& entry) { return entry.second.group == group; });
    const std::uint64_t id = next_id_++;
    subscribers_.emplace(id, std::move(subscriber));
    // Under the lock, so that discovery hears of subscriptions and their ends in order.
    if (first && sd_ && target.instance != 0) {
        sd_->subscribe(target.service, target.instance, std::get<2>(group),
                       Endpoint{address_, slot_one_port_, Protocol::udp}, std::nullopt);
    }
    return id;
}

void Someip_transport::Impl::unsubscribe(std::uint64_t subscription_id) {
    std::shared_ptr<ac::com::Strand> strand;
    {
        std::lock_guard<std::mutex> lock(known_mutex_);
        auto found = subscribers_.find(subscription_id);
        if (found == subscribers_.end()) {
            return;
        }
        const Group group = found->second.group;
        strand = std::move(found->second.strand);
        subscribers_.erase(found);
        const bool last =
            std::none_of(subscribers_.begin(), subscribers_.end(),
                         [&](const auto& entry) { return entry.second.group == group; });
        // The last subscriber of a group forgets its acknowledgement and unsubscribes through
        // discovery; the strand is stopped after the lock is released.
        if (last && sd_ && std::get<1>(group) != 0) {
            acknowledged_.erase(group);
            sd_->unsubscribe(std::get<0>(group), std::get<1>(group), std::get<2>(group));
        }
    }
    strand->stop();
    strand.reset();  // waits for a running callback unless this is that callback
}

void Someip_transport::Impl::post_state(const Subscriber& subscriber,
                                        ac::com::Subscription_state state) const {
    // Nothing is posted without a state callback.
    if (!subscriber.callbacks->state) {
        return;
    }
    std::shared_ptr<ac::com::Event_callbacks> callbacks = subscriber.callbacks;
    subscriber.strand->internal_post([callbacks, state] { callbacks->state(state); });
}

// ---- what service discovery reports ----

void Someip_transport::Impl::offers_changed(std::uint16_t service) {
    // Rebuilds this service's discovered entries in known_ from discovery's current offers, fails
    // calls to instances that vanished or were offered anew, and tells watchers of every instance
    // that changed.
    const Service_deployment* deployment = deployment_.find(service);
    if (deployment == nullptr) {
        return;  // offered on the network, but not a service this system knows
    }
    std::vector<Known_instance> now = discovered(*deployment);
    std::vector<Known_instance> gone;
    std::set<Instance_id> touched;
    // An instance its restarted provider offers anew is another offer, even at the same
    // endpoint: calls to the old one fail, and searches hear of the new one.
    const auto same = [](const Known_instance& a, const Known_instance& b) {
        return a.instance == b.instance && a.endpoint == b.endpoint && a.udp == b.udp &&
               a.offer == b.offer;
    };
    {
        std::lock_guard<std::mutex> lock(known_mutex_);
        std::vector<Known_instance> before;
        std::vector<Known_instance> kept;
        // Only entries of this service learnt from discovery are compared; handle_at entries and
        // other services are kept as they are.
        for (Known_instance& known : known_) {
            const bool ours = known.discovered && known.service == deployment->service_id;
            (ours ? before : kept).push_back(std::move(known));
        }
        // An old entry with no same entry now is gone. Example: instance A learnt as offer 3 and
        // now seen as offer 4 is both gone and fresh, so calls to offer 3 fail and A's watchers
        // hear once, as the set holds A once.
        for (Known_instance& known : before) {
            if (std::none_of(now.begin(), now.end(),
                             [&](const Known_instance& n) { return same(n, known); })) {
                touched.insert(known.instance);
                gone.push_back(known);
            }
        }
        for (Known_instance& fresh : now) {
            if (std::none_of(before.begin(), before.end(),
                             [&](const Known_instance& b) { return same(b, fresh); })) {
                touched.insert(fresh.instance);
            }
            kept.push_back(std::move(fresh));
        }
        known_ = std::move(kept);
    }
    // Calls fail and watchers are told after the lock is released.
    for (const Known_instance& instance : gone) {
        log_debug() << "SOME/IP: " << instance.service << " " << instance.instance << " at "
                    << instance.endpoint << " is no longer offered";
        fail_calls_to(service, instance.tcp);
    }
    for (const Instance_id& instance : touched) {
        changed(deployment->service_id, instance);
    }
}

std::vector<Someip_transport::Impl::Known_instance> Someip_transport::Impl::discovered(
    const Service_deployment& deployment) const {
    std::vector<Known_instance> found;
    // Only offers_changed calls this, and only discovery calls that, so sd_ is set.
    for (const sd::Remote_offer& offer : sd_->offers(deployment.someip_service, any_instance)) {
        if (offer.major != deployment.major_version) {
            continue;  // another shape of the service than the one this system speaks
        }
        // Calls go over TCP; an instance offered over UDP only is called there.
        const Endpoint& main = offer.tcp ? *offer.tcp : *offer.udp;
        Known_instance known;
        known.service = deployment.service_id;
        known.instance = Deployment::instance_id(deployment, offer.instance);
        known.endpoint = endpoint_text(main.address, main.port);
        known.tcp = offer.tcp ? *offer.tcp : Endpoint{main.address, main.port, Protocol::tcp};
        known.udp = offer.udp ? *offer.udp : Endpoint{main.address, main.port, Protocol::udp};
        known.discovered = true;
        known.offer = offer.learnt;
        found.push_back(std::move(known));
    }
    return found;
}

void Someip_transport::Impl::fail_calls_to(std::uint16_t service, const Endpoint& tcp) {
    // UDP calls match by service and TCP endpoint; on the channel to that endpoint, the calls of
    // the service match. The channel stays open, since other services may be reached over it.
    std::vector<std::shared_ptr<Pending_call>> calls =
        udp_calls_.take_if([&](const Pending_call& call) {
            return call.service == service && call.tcp_endpoint == tcp;
        });
    std::shared_ptr<Client_channel> channel;
    {
        std::lock_guard<std::mutex> lock(clients_mutex_);
        const auto found = clients_.find(tcp);
        if (found != clients_.end()) {
            channel = found->second;
        }
    }
    if (channel) {
        std::vector<std::shared_ptr<Pending_call>> over_tcp = channel->calls.take_if(
            [service](const Pending_call& call) { return call.service == service; });
        calls.insert(calls.end(), over_tcp.begin(), over_tcp.end());
    }
    if (!calls.empty()) {
        log_warn() << "SOME/IP: " << calls.size() << " calls to " << tcp.to_string()
                   << " failed: the instance is no longer offered";
    }
    for (const std::shared_ptr<Pending_call>& call : calls) {
        fail(call, std::make_exception_ptr(ac::com::Service_not_available_exception()));
    }
}

void Someip_transport::Impl::subscriber_added(std::uint16_t service, std::uint16_t instance,
                                              std::uint16_t eventgroup,
                                              const Endpoint& /*subscriber*/) {
    // Eventgroup 0 is skipped; any other is passed on less one, e.g. eventgroup 3 passes 2 to
    // handle_update_request.
    if (eventgroup == 0) {
        return;
    }
    // The event answers on the pool: its provider may take locks an I/O thread must not wait
    // for. Under the offers' lock the provider is still offered, so it is still there.
    update_requests_->internal_post([this, service, instance, eventgroup] {
        std::lock_guard<std::mutex> lock(offers_mutex_);
        const auto found = offers_.find(std::make_pair(service, instance));
        if (found != offers_.end()) {
            found->second.provider->handle_update_request(
                static_cast<std::uint16_t>(eventgroup - 1U));
        }
    });
}

void Someip_transport::Impl::subscription_state(std::uint16_t service, std::uint16_t instance,
                                                std::uint16_t eventgroup, bool acknowledged) {
    const Group group(service, instance, eventgroup);
    std::lock_guard<std::mutex> lock(known_mutex_);
    // A refusal of a subscription that was pending anyway changes nothing for its subscribers.
    const bool changed =
        acknowledged ? acknowledged_.insert(group).second : acknowledged_.erase(group) != 0;
    if (!changed) {
        return;
    }
    for (const auto& entry : subscribers_) {
        if (entry.second.group == group) {
            post_state(entry.second, acknowledged
                                         ? ac::com::Subscription_state::subscribed
                                         : ac::com::Subscription_state::subscription_pending);
        }
    }
}

// ---- what is known about remote instances ----

Service_handle Someip_transport::Impl::handle_at(const Service_id& service,
                                                 const Instance_id& instance,
                                                 const std::string& address, std::uint16_t port) {
    // Validates service, instance and address, then lists the instance once; a repeated call
    // returns an equal handle and notifies nobody.
    const Service_deployment& deployment = deployment_of(service);
    const std::optional<std::uint16_t> number = Deployment::instance_number(deployment, instance);
    if (!number || *number == any_instance) {
        throw ac::com::Invalid_argument_exception("SOME/IP: " + service + " has no instance \"" +
                                                  instance + "\"");
    }
    const std::optional<asio::ip::address_v4> parsed = parse_address(address);
    if (!parsed || port == 0) {
        throw ac::com::Invalid_argument_exception("SOME/IP: \"" + address + ":" +
                                                  std::to_string(port) +
                                                  "\" is no IPv4 address and port");
    }
    // Not marked discovered and with offer 0, so offers_changed never removes it.
    Known_instance known{service, instance, endpoint_text(*parsed, port),
                         Endpoint{*parsed, port, Protocol::tcp},
                         Endpoint{*parsed, port, Protocol::udp}};
    Service_handle handle(service, instance, known.endpoint, owner_);
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(known_mutex_);
        const bool present =
            std::any_of(known_.begin(), known_.end(), [&](const Known_instance& entry) {
                return entry.service == service && entry.instance == instance &&
                       entry.endpoint == known.endpoint;
            });
        if (!present) {
            known_.push_back(std::move(known));
            added = true;
        }
    }
    if (added) {
        changed(service, instance);
    }
    return handle;
}

void Someip_transport::Impl::changed(const Service_id& service, const Instance_id& instance) {
    // Posted to each matching watcher's strand, so on_change never runs on the I/O thread or under
    // known_mutex_.
    std::lock_guard<std::mutex> lock(known_mutex_);
    for (const auto& entry : watchers_) {
        const Watcher& watcher = entry.second;
        if (watcher.service == service && matches(watcher.instance, instance)) {
            std::shared_ptr<std::function<void()>> on_change = watcher.on_change;
            watcher.strand->internal_post([on_change] { (*on_change)(); });
        }
    }
}

eb::com::runtime::Service_handle_container Someip_transport::Impl::find(
    const Service_id& service, const Instance_id& instance) const {
    // One handle per instance and endpoint, even when handle_at and discovery both list it; each
    // handle carries the offer number.
    eb::com::runtime::Service_handle_container found;
    {
        std::lock_guard<std::mutex> lock(known_mutex_);
        for (const Known_instance& known : known_) {
            // Given through handle_at() and offered as well: one handle, the first.
            const bool listed =
                std::any_of(found.begin(), found.end(), [&](const Service_handle& handle) {
                    return handle.instance_id() == known.instance &&
                           handle.endpoint() == known.endpoint;
                });
            if (known.service == service && matches(instance, known.instance) && !listed) {
                found.emplace_back(known.service, known.instance, known.endpoint, owner_,
                                   known.offer);
            }
        }
    }
    // The instances known now: offers arrive by themselves every second; a search that wants
    // them sooner watches, which asks the network at once.
    return found;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> Someip_transport::Impl::discovery_ids(
    const Service_id& service, const Instance_id& instance) const {
    // Unknown services and instance names give nothing; "*" asks for any instance.
    const Service_deployment* deployment = deployment_.find(service);
    if (deployment == nullptr) {
        return std::nullopt;
    }
    if (instance == "*") {
        return std::make_pair(deployment->someip_service, any_instance);
    }
    const std::optional<std::uint16_t> number = Deployment::instance_number(*deployment, instance);
    if (!number) {
        return std::nullopt;
    }
    return std::make_pair(deployment->someip_service, *number);
}

bool Someip_transport::Impl::is_known(const Service_handle& handle) const {
    std::lock_guard<std::mutex> lock(known_mutex_);
    // A handle counts as known while an entry has its service, instance and endpoint text.
    return std::any_of(known_.begin(), known_.end(), [&](const Known_instance& known) {
        return known.service == handle.service_id() && known.instance == handle.instance_id() &&
               known.endpoint == handle.endpoint();
    });
}

std::uint64_t Someip_transport::Impl::watch(const Service_id& service, const Instance_id& instance,
                                            std::function<void()> on_change) {
    // Registered before discovery is asked, so an offer that answers the find already finds its
    // watcher.
    Watcher watcher{service, instance,
                    std::make_shared<std::function<void()>>(std::move(on_change)),
                    std::make_shared<ac::com::Strand>(pool_)};
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(known_mutex_);
        id = next_id_++;
        watchers_.emplace(id, std::move(watcher));
    }
    if (sd_) {
        if (const auto ids = discovery_ids(service, instance)) {
            sd_->find(ids->first, ids->second);
        }
    }
    return id;
}

void Someip_transport::Impl::unwatch(std::uint64_t watch_id) {
    // The strand is stopped outside the lock.
    std::shared_ptr<ac::com::Strand> strand;
    {
        std::lock_guard<std::mutex> lock(known_mutex_);
        auto found = watchers_.find(watch_id);
        if (found == watchers_.end()) {
            return;
        }
        strand = std::move(found->second.strand);
        watchers_.erase(found);
    }
    strand->stop();
    strand.reset();  // waits for a running call unless this is that call
}

std::unique_ptr<ac::com::Remote_service> Someip_transport::Impl::connect(
    const Service_handle& handle, Protocol protocol) {
    // Compared by address: the handle must come from this transport.
    if (&handle.transport() != &owner_) {
        throw ac::com::Invalid_argument_exception("SOME/IP: " + handle.to_string() +
                                                  " belongs to another transport");
    }
    const Service_deployment& deployment = deployment_of(handle.service_id());
    // The endpoint text is the handle's own; a known entry with the same identity supplies its TCP
    // and UDP endpoints, to which discovery may give different ports.
    const auto endpoint = parse_endpoint(handle.endpoint());
    if (!endpoint) {
        throw ac::com::Invalid_argument_exception("SOME/IP: " + handle.to_string() +
                                                  " names no IPv4 address and port");
    }
    Remote_target target;
    target.service = deployment.someip_service;
    const std::optional<std::uint16_t> number =
        Deployment::instance_number(deployment, handle.instance_id());
    // Without an instance number the target's instance is 0, and its subscriptions then never go
    // through discovery.
    target.instance = number && *number != any_instance ? *number : 0;
    target.tcp = Endpoint{endpoint->first, endpoint->second, Protocol::tcp};
    target.udp = Endpoint{endpoint->first, endpoint->second, Protocol::udp};
    target.protocol = protocol;
    {
        std::lock_guard<std::mutex> lock(known_mutex_);
        for (const Known_instance& known : known_) {
            if (known.service == handle.service_id() && known.instance == handle.instance_id() &&
                known.endpoint == handle.endpoint()) {
                target.tcp = known.tcp;
                target.udp = known.udp;
            }
        }
    }
    return std::make_unique<Someip_remote>(*this, handle, target);
}

// ---- the public face ----

Someip_transport::Someip_transport(Transport_settings settings, Pool pool)
    : impl_(std::make_unique<Impl>(*this, std::move(settings), std::move(pool))) {}

// Impl's destructor does the ordered teardown.
Someip_transport::~Someip_transport() = default;

void Someip_transport::offer(ac::com::Service_provider& provider) {
    impl_->offer(provider);
}

void Someip_transport::stop_offer(ac::com::Service_provider& provider) {
    impl_->stop_offer(provider);
}

void Someip_transport::send_event(const ac::com::Service_provider& provider, std::uint16_t event_id,
                                  const Shared_payload& payload) {
    impl_->send_event(provider, event_id, payload);
}

eb::com::runtime::Service_handle_container Someip_transport::find(const Service_id& service,
                                                                  const Instance_id& instance) {
    return impl_->find(service, instance);
}

std::uint64_t Someip_transport::watch(const Service_id& service, const Instance_id& instance,
                                      std::function<void()> on_change) {
    return impl_->watch(service, instance, std::move(on_change));
}

void Someip_transport::unwatch(std::uint64_t watch_id) {
    impl_->unwatch(watch_id);
}

std::unique_ptr<ac::com::Remote_service> Someip_transport::connect(const Service_handle& handle) {
    // TCP unless a protocol is given.
    return impl_->connect(handle, Protocol::tcp);
}

std::unique_ptr<ac::com::Remote_service> Someip_transport::connect(const Service_handle& handle,
                                                                   Protocol protocol) {
    return impl_->connect(handle, protocol);
}

Service_handle Someip_transport::handle_at(const Service_id& service, const Instance_id& instance,
                                           const std::string& address, std::uint16_t port) {
    return impl_->handle_at(service, instance, address, port);
}

std::uint16_t Someip_transport::port(std::uint16_t slot) const {
    return impl_->port(slot);
}

std::uint16_t Someip_transport::client_id() const noexcept {
    return impl_->client_id();
}

}  // namespace qiva::someip
