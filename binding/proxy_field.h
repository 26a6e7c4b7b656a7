// A field of a proxy: its getter (and setter) as method calls and its notifier as an event.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "binding/codec.h"
#include "binding/proxy.h"
#include "binding/proxy_event.h"
#include "binding/proxy_trace.h"
#include "platform/com/com_exceptions.h"
#include "platform/com/future.h"

namespace ac::com::cpp_binding::proxy {

namespace detail {

// The reply of a call that answers with a value: traced, then decoded. A return code other
// than 0 fails the future with Remote_call_exception, a payload that does not decode with
// the decoder's exception.
template <typename T>
T value_from_reply(const Proxy_identity& proxy, std::uint16_t method_id,
                   const Serialization_settings& settings, const Method_reply& reply) {
    trace_method(proxy, level::traffic, trace::kind::method_call_response_rx, method_id,
                 reply.return_code);
    if (reply.return_code != 0) {
        trace_method(proxy, level::failure, trace::kind::method_call_response_invalid_code,
                     method_id, reply.return_code);
        throw Remote_call_exception(proxy.service_id + " answered method " +
                                    std::to_string(method_id) + " with return code " +
                                    std::to_string(reply.return_code));
    }
    T value{};
    try {
        Payload_reader reader(reply.payload);
        decode(reader, value, settings);
    } catch (const std::exception& error) {
        trace_method(proxy, level::failure, trace::kind::method_call_deserializer_exception,
                     method_id, reply.return_code, error.what());
        throw;
    }
    return value;
}

}  // namespace detail

// Sends a request whose reply carries one value of type T. Throws
// Service_not_available_exception at once, sending nothing, when the instance is not offered
// now; otherwise the future completes with the value or the call's error.
template <typename T>
eb::com::Future<T> call_for_value(Proxy_base& owner, std::uint16_t method_id, Payload request,
                                  const Serialization_settings& settings = default_settings) {
    if (!owner.remote().is_available()) {
        throw Service_not_available_exception();
    }
    trace_method(owner.identity(), level::traffic, trace::kind::method_call_request_tx, method_id);
    return owner.remote()
        .call(method_id, std::move(request))
        .then([proxy = owner.identity(), method_id,
               settings](eb::com::Future<Method_reply> reply) -> T {
            return detail::value_from_reply<T>(proxy, method_id, settings, reply.get());
        });
}

// Method ids of a field's getter and setter (none for a field without one) and the event id
// of its notifier.
struct Field_ids {
    std::uint16_t getter;
    std::optional<std::uint16_t> setter;
    std::uint16_t notifier;
};

template <typename T>
class Field {
public:
    using Sample_ptr = typename Event<T>::Sample_ptr;

    Field(Proxy_base& owner, Field_ids ids,
          const Serialization_settings& settings = default_settings)
        : owner_(owner),
          ids_(ids),
          settings_(settings),
          notifier_(std::make_shared<Event<T>>(owner, ids.notifier, settings)) {}

    // The value the instance holds now.
    eb::com::Future<T> Get() { return call_for_value<T>(owner_, ids_.getter, {}, settings_); }
    // Asks the instance to take the value; completes with the value it then holds. Throws
    // std::logic_error for a field without setter.
    eb::com::Future<T> Set(const T& value) {
        if (!ids_.setter) {
            throw std::logic_error("Field of " + owner_.identity().service_id + " has no setter");
        }
        Payload request;
        encode(value, request, settings_);
        return call_for_value<T>(owner_, *ids_.setter, std::move(request), settings_);
    }

    void Subscribe(std::size_t max_sample_count) { notifier_->Subscribe(max_sample_count); }
    void Unsubscribe() { notifier_->Unsubscribe(); }
    Subscription_state GetSubscriptionState() const noexcept {
        return notifier_->GetSubscriptionState();
    }
    void SetReceiveHandler(Receive_handler handler) {
        notifier_->SetReceiveHandler(std::move(handler));
    }
    void UnsetReceiveHandler() { notifier_->UnsetReceiveHandler(); }
    void SetSubscriptionStateChangeHandler(Subscription_state_handler handler) {
        notifier_->SetSubscriptionStateChangeHandler(std::move(handler));
    }
    template <typename F>
    bool GetNewSamples(F&& receive) {
        return notifier_->GetNewSamples(std::forward<F>(receive));
    }

    Event<T>& notifier() noexcept { return *notifier_; }

private:
    Proxy_base& owner_;
    const Field_ids ids_;
    const Serialization_settings settings_;
    const std::shared_ptr<Event<T>> notifier_;
};

}  // namespace ac::com::cpp_binding::proxy
