// The SOME/IP transport of the communication runtime: offered instances answer method calls
// on one TCP and one UDP endpoint per instance slot, and remote instances are called over TCP
// (or UDP on request). With service discovery, offers are announced and found on the network
// and events go to the subscribers' UDP endpoints. Sockets and timers run on one I/O thread of the
// transport's own, with standalone Asio; requests, completions and samples go to the runtime's
// thread pool, and the I/O thread never waits on a pool thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/runtime_transport.h"
#include "platform/com/static_thread_pool.h"
#include "platform/someip/deployment.h"
#include "platform/someip/endpoint.h"
#include "platform/someip/limits.h"
#include "platform/someip/sd/sd_settings.h"

namespace qiva::someip {

struct Transport_settings {
    // This process's unicast address; every endpoint is bound to it.
    std::string address = "127.0.0.1";
    // Port of instance slot 1 (TCP and UDP); slot n is at port + n - 1. 0 = any free ports.
    std::uint16_t port = 30501;
    Limits limits;
    Deployment deployment = Deployment::standard();
    // The client id of this process's calls; 0 = derived from the process id.
    std::uint16_t client_id = 0;
    // Service discovery on port 30490 of the address (its own unicast address is ignored):
    // offers announce the instances offered here, and instances offered elsewhere are found
    // and subscribed to through it. Without it an instance is known only through handle_at(),
    // as two transports of one process on one address would not hear each other anyway.
    std::optional<sd::Sd_settings> discovery;
};

class Someip_transport final : public ac::com::Runtime_transport {
public:
    using Pool = std::function<std::shared_ptr<ac::com::static_thread_pool>()>;

    // Opens the endpoints of instance slot 1 and starts the I/O thread. Throws
    // std::runtime_error with one line naming the endpoint when a port cannot be bound.
    Someip_transport(Transport_settings settings, Pool pool);
    // Closes every endpoint and connection (pending calls fail) and joins the I/O thread.
    ~Someip_transport() override;
    Someip_transport(const Someip_transport&) = delete;
    Someip_transport& operator=(const Someip_transport&) = delete;

    // Provider side.
    void offer(ac::com::Service_provider& provider) override;
    void stop_offer(ac::com::Service_provider& provider) override;
    void send_event(const ac::com::Service_provider& provider, std::uint16_t event_id,
                    const ac::com::cpp_binding::Shared_payload& payload) override;

    // Consumer side.
    eb::com::runtime::Service_handle_container find(
        const eb::com::runtime::Service_id& service,
        const eb::com::runtime::Instance_id& instance) override;
    std::uint64_t watch(const eb::com::runtime::Service_id& service,
                        const eb::com::runtime::Instance_id& instance,
                        std::function<void()> on_change) override;
    void unwatch(std::uint64_t watch_id) override;
    // Calls go over TCP.
    std::unique_ptr<ac::com::Remote_service> connect(
        const eb::com::runtime::Service_handle& handle) override;
    // Calls go over the given protocol; over UDP a reply too long for a datagram is fetched
    // again over TCP.
    std::unique_ptr<ac::com::Remote_service> connect(const eb::com::runtime::Service_handle& handle,
                                                     Protocol protocol);

    // Makes an instance known at a given address and port (TCP and UDP) and returns its
    // handle, whose endpoint reads "127.0.0.2:30501". Throws
    // ac::com::Invalid_argument_exception for a service or instance without deployment or a
    // malformed address.
    eb::com::runtime::Service_handle handle_at(const eb::com::runtime::Service_id& service,
                                               const eb::com::runtime::Instance_id& instance,
                                               const std::string& address, std::uint16_t port);

    // The bound port of an instance slot's endpoints (0 while the slot has none).
    std::uint16_t port(std::uint16_t slot = 1) const;
    std::uint16_t client_id() const noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qiva::someip
