// The consumer side of one service instance, the same over every transport: method calls that
// return a future and event subscriptions that deliver samples on a strand of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/com/future.h"
#include "platform/com/payload.h"
#include "platform/com/service_handle.h"

namespace ac::com {

struct Method_reply {
    std::uint8_t return_code{0};  // 0, an application error code, or 0x80 for a bad request
    cpp_binding::Payload payload;
};

enum class Subscription_state : std::uint8_t {
    subscribed = 0,
    not_subscribed = 1,
    subscription_pending = 2,
};

// Both run on the subscription's strand, one at a time and in arrival order.
struct Event_callbacks {
    std::function<void(const cpp_binding::Payload& sample)> sample;
    std::function<void(Subscription_state state)> state;  // optional
};

// Ends its subscription when destroyed or reset: after that returns, no callback of the
// subscription runs any more (unless reset from inside one of them).
class Event_subscription {
public:
    class Impl {
    public:
        virtual ~Impl() = default;

    protected:
        Impl() = default;
        Impl(const Impl&) = default;
        Impl& operator=(const Impl&) = default;
    };

    Event_subscription() = default;
    explicit Event_subscription(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

    void reset() { impl_.reset(); }
    explicit operator bool() const noexcept { return impl_ != nullptr; }

private:
    std::unique_ptr<Impl> impl_;
};

class Remote_service {
public:
    // Pending calls fail and subscriptions end with it.
    virtual ~Remote_service() = default;
    Remote_service(const Remote_service&) = delete;
    Remote_service& operator=(const Remote_service&) = delete;

    virtual const eb::com::runtime::Service_handle& handle() const noexcept = 0;
    // Whether the instance is offered now, as far as the transport knows.
    virtual bool is_available() const = 0;
    // Called on a runtime thread whenever the availability changes; replaces an earlier
    // handler. After the remote service is destroyed it runs no more.
    virtual void set_availability_handler(std::function<void(bool available)> handler) = 0;

    // The future completes with the reply, or fails: with Service_not_available_exception when
    // the instance is not offered now or goes away before it answered (withdrawn, expired, its
    // connection closed), with Method_not_available_exception when it does not take the
    // method, and with Remote_call_exception for any other refusal. It is never left hanging.
    virtual eb::com::Future<Method_reply> call(std::uint16_t method_id,
                                               cpp_binding::Payload request) = 0;
    // A request that expects no reply; false when it could not be handed on.
    virtual bool send(std::uint16_t method_id, cpp_binding::Payload request) = 0;
    // The subscription follows the instance: it is made when the instance is offered and made
    // again when it is offered anew; while the instance is gone its state is
    // subscription_pending.
    virtual Event_subscription subscribe(std::uint16_t event_id, Event_callbacks callbacks) = 0;

protected:
    Remote_service() = default;
};

}  // namespace ac::com
