/*
 * Lets a proxy talk to an instance offered in the same process, by sending method requests and
 * event subscriptions through the runtime's in-process transport. A client is tied to the
 * transport of the runtime that is live when it is built. A method call completes its future
 * either right away with an exception, when the request cannot be delivered, or later when the
 * transport runs the reply callable. A subscription is an owning handle that unsubscribes when it
 * is reset or replaced.
 */
#include "platform/com/in_process_client.h"

#include <memory>
#include <utility>

#include "platform/com/com_exceptions.h"
#include "platform/com/component_singleton.h"

namespace ac::com {

Event_subscription& Event_subscription::operator=(Event_subscription&& other) noexcept {
    // Releases this handle's own subscription first, then takes the other's and nulls its
    // transport so the other handle no longer unsubscribes.
    if (this != &other) {
        reset();
        transport_ = other.transport_;
        id_ = other.id_;
        other.transport_ = nullptr;
    }
    return *this;
}

void Event_subscription::reset() {
    // A null transport marks an empty or moved-from handle, so calling reset again does nothing.
    if (transport_ != nullptr) {
        transport_->unsubscribe(id_);
        transport_ = nullptr;
    }
}

// Throws std::logic_error through instance() when no runtime object exists; the reference stored
// here must not outlive that runtime.
In_process_client::In_process_client(eb::com::runtime::Service_id service,
                                     eb::com::runtime::Instance_id instance)
    : service_(std::move(service)),
      instance_(std::move(instance)),
      transport_(runtime::Component_singleton::instance().in_process_transport()) {}

std::vector<eb::com::runtime::Instance_id> In_process_client::find(
    const eb::com::runtime::Service_id& service, const eb::com::runtime::Instance_id& instance) {
    // Looks up the runtime live at the time of the call, not at the time any client was built.
    return runtime::Component_singleton::instance().in_process_transport().find(service, instance);
}

bool In_process_client::is_available() const {
    return !transport_.find(service_, instance_).empty();
}

std::uint16_t In_process_client::next_call_id() {
    // Returns the counter's value after the increment, cut to 16 bits, so ids wrap around after
    // 65535.
    return static_cast<std::uint16_t>(call_id_.fetch_add(1, std::memory_order_relaxed) + 1U);
}

eb::com::Future<Method_reply> In_process_client::call(std::uint16_t method_id,
                                                      cpp_binding::Payload request) {
    // Shared with the reply callable, so the promise stays alive until the transport answers.
    auto promise = std::make_shared<eb::com::Promise<Method_reply>>();
    eb::com::Future<Method_reply> reply_future = promise->get_future();
    cpp_binding::Reply_callable reply = [promise](std::uint8_t code,
                                                  cpp_binding::Shared_payload payload) {
        Method_reply answer;
        answer.return_code = code;
        // A null payload produces a reply whose payload is left default-constructed.
        if (payload) {
            answer.payload = std::move(*payload);
        }
        promise->set_value(std::move(answer));
    };
    const auto result = transport_.request(service_, instance_, method_id, next_call_id(),
                                           std::move(request), std::move(reply));
    // These two results set the exception at once; an accepted request completes through the reply
    // callable instead.
    if (result == In_process_transport::Request_result::not_offered) {
        promise->set_exception(std::make_exception_ptr(Service_not_available_exception()));
    } else if (result == In_process_transport::Request_result::method_not_available) {
        promise->set_exception(std::make_exception_ptr(Method_not_available_exception()));
    }
    return reply_future;
}

bool In_process_client::send(std::uint16_t method_id, cpp_binding::Payload request) {
    // Fire-and-forget: a null reply callable, and true only when the transport accepts the
    // request.
    return transport_.request(service_, instance_, method_id, next_call_id(), std::move(request),
                              nullptr) == In_process_transport::Request_result::accepted;
}

Event_subscription In_process_client::subscribe(
    std::uint16_t event_id, std::function<void(const cpp_binding::Payload&)> handler) {
    const std::uint64_t id =
        transport_.subscribe(service_, instance_, event_id, std::move(handler));
    return Event_subscription(transport_, id);
}

}  // namespace ac::com
