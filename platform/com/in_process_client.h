// A client of a service instance offered in the same process: finds it, calls its methods and
// subscribes to its events. Replies and event payloads arrive on runtime threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/com/future.h"
#include "platform/com/in_process_transport.h"
#include "platform/com/payload.h"

namespace ac::com {

struct Method_reply {
    std::uint8_t return_code{0};  // 0, an application error code, or 0x80 for a bad request
    cpp_binding::Payload payload;
};

// Ends its subscription when destroyed.
class Event_subscription {
public:
    Event_subscription() = default;
    Event_subscription(In_process_transport& transport, std::uint64_t id)
        : transport_(&transport), id_(id) {}
    ~Event_subscription() { reset(); }
    Event_subscription(Event_subscription&& other) noexcept
        : transport_(other.transport_), id_(other.id_) {
        other.transport_ = nullptr;
    }
    Event_subscription& operator=(Event_subscription&& other) noexcept;
    Event_subscription(const Event_subscription&) = delete;
    Event_subscription& operator=(const Event_subscription&) = delete;

    // After it returns the handler runs no more (unless called from inside the handler).
    void reset();

private:
    In_process_transport* transport_{nullptr};
    std::uint64_t id_{0};
};

class In_process_client {
public:
    // Needs the runtime object; the instance need not be offered yet.
    In_process_client(eb::com::runtime::Service_id service, eb::com::runtime::Instance_id instance);

    // Instance ids of the service offered now; "*" matches any instance.
    static std::vector<eb::com::runtime::Instance_id> find(
        const eb::com::runtime::Service_id& service,
        const eb::com::runtime::Instance_id& instance = "*");
    bool is_available() const;

    // The future fails at once with Service_not_available_exception when the instance is not
    // offered and with Method_not_available_exception when it does not take the method.
    eb::com::Future<Method_reply> call(std::uint16_t method_id, cpp_binding::Payload request);
    // A request without reply path (fire and forget); false when it was not taken.
    bool send(std::uint16_t method_id, cpp_binding::Payload request);

    Event_subscription subscribe(std::uint16_t event_id,
                                 std::function<void(const cpp_binding::Payload&)> handler);

private:
    std::uint16_t next_call_id();

    eb::com::runtime::Service_id service_;
    eb::com::runtime::Instance_id instance_;
    In_process_transport& transport_;
    std::atomic<std::uint16_t> call_id_{0};
};

}  // namespace ac::com
