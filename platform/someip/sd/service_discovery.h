// Service discovery on the network: the sockets and the timer of Sd_engine, run on the
// transport's io_context.
//
// Port 30490 of this process's unicast address sends everything (standard peers ignore
// discovery from other ports) and takes unicast; a second socket on the multicast group
// takes multicast. Both share their port (SO_REUSEADDR) with the other participants on the
// host. Everything runs on the I/O thread; the calls marked thread-safe may come from any.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/someip/asio.h"
#include "platform/someip/endpoint.h"
#include "platform/someip/sd/sd_events.h"
#include "platform/someip/sd/sd_settings.h"

namespace qiva::someip::sd {

class Service_discovery {
public:
    Service_discovery(asio::io_context& io, Sd_settings settings, Sd_events& events);
    // On the I/O thread, or once the io_context no longer runs. Sends nothing: stop() first.
    ~Service_discovery();
    Service_discovery(const Service_discovery&) = delete;
    Service_discovery& operator=(const Service_discovery&) = delete;

    // Binds port 30490 and joins the multicast group when enabled; a multicast group that
    // cannot be joined is said once and discovery carries on by unicast. Throws
    // std::runtime_error with one line when the port cannot be bound.
    void start();
    // Sends StopOffer for everything still offered and closes the sockets. On the I/O
    // thread, or once the io_context no longer runs.
    void stop();

    // Server side. Run at once on the I/O thread, posted from any other.
    void offer(const Offered_instance& instance);
    void stop_offer(std::uint16_t service, std::uint16_t instance);
    // Thread-safe; never blocks long and never calls back.
    std::vector<Endpoint> subscribers(std::uint16_t service, std::uint16_t instance,
                                      std::uint16_t eventgroup) const;

    // Client side; thread-safe (the sending calls are posted to the I/O thread).
    std::vector<Remote_offer> offers(std::uint16_t service, std::uint16_t instance) const;
    void find(std::uint16_t service, std::uint16_t instance);
    void subscribe(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                   Endpoint local_udp, std::optional<Endpoint> local_tcp);
    void unsubscribe(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup);

private:
    class Shell;
    std::shared_ptr<Shell> shell_;  // shared with the handlers waiting on the io_context
};

}  // namespace qiva::someip::sd
