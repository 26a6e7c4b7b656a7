// A field of a skeleton: a value the instance holds, a getter (and optionally a setter) as
// methods and a notifier event that carries every new value. A subscriber that asks for the
// current value is sent it, which a plain event cannot do. A generated skeleton passes the
// getter and setter in its method table and registers the field for the offer check:
//
//   class My_skeleton : public ara::com::internal::skeleton::Skeleton<My_interface> {
//   public:
//       My_skeleton(Instance_id instance, Method_call_processing_mode mode)
//           : Skeleton(std::move(instance), mode,
//                      {field_getter<std::uint8_t>(0, [this] { return State.Get(); })}) {
//           add_field(State);
//       }
//       Skeleton_field<std::uint8_t> State{*this, 0};
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "binding/skeleton.h"
#include "binding/skeleton_event.h"
#include "platform/com/component_singleton.h"
#include "platform/com/field_handler.h"
#include "platform/com/future.h"
#include "platform/com/strand.h"

namespace ac::com::cpp_binding::skeleton {

// The reply of a getter or setter: the field's value, encoded as the value itself.
template <typename T>
struct Field_value {
    T value;
    static constexpr auto members() { return std::make_tuple(&Field_value::value); }
};

// A method entry that calls a function instead of a member of the skeleton.
template <typename Output, typename... Args>
Method_binding bind_function(std::uint16_t method_id,
                             std::function<eb::com::Future<Output>(const Args&...)> call) {
    return {method_id,
            [call = std::move(call)](
                std::shared_ptr<const Method_context> context,
                Method_dispatcher& dispatcher) -> std::unique_ptr<Method_impl_base> {
                return std::make_unique<Method_impl<Output, Args...>>(std::move(context),
                                                                      dispatcher, call);
            }};
}

template <typename T>
Method_binding field_getter(std::uint16_t method_id,
                            std::function<eb::com::Future<Field_value<T>>()> get) {
    return bind_function<Field_value<T>>(method_id, std::move(get));
}

template <typename T>
Method_binding field_setter(std::uint16_t method_id,
                            std::function<eb::com::Future<Field_value<T>>(const T&)> set) {
    return bind_function<Field_value<T>, T>(method_id, std::move(set));
}

template <typename T>
class Skeleton_field final : public Field_handler {
public:
    Skeleton_field(Skeleton_base& owner, std::uint16_t event_id)
        : answers_(std::make_unique<Strand>(
              runtime::Component_singleton::instance().get_thread_pool_factory().pool(1))),
          notifier_(owner, event_id) {
        // The request arrives with the port's lock held; the value goes out from the pool.
        notifier_.answer_update_requests(
            [this] { answers_->internal_post([this] { send_current(); }); });
    }
    ~Skeleton_field() override {
        // No answer runs from here on; requests still arriving until the notifier has left
        // the port are discarded by the stopped strand.
        answers_->stop();
        answers_->retire();
    }
    Skeleton_field(const Skeleton_field&) = delete;
    Skeleton_field& operator=(const Skeleton_field&) = delete;

    // Keeps the value and sends it to the subscribers (while the instance is offered).
    void Update(const T& value) {
        {
            std::lock_guard<std::mutex> lock(value_mutex_);
            value_ = value;
        }
        notifier_.Send(value);
    }
    std::optional<T> value() const {
        std::lock_guard<std::mutex> lock(value_mutex_);
        return value_;
    }

    // The getter's and setter's implementations.
    eb::com::Future<Field_value<T>> Get() const {
        std::optional<T> current = value();
        if (!current) {
            return eb::com::make_exceptional_future<Field_value<T>>(
                std::make_exception_ptr(std::logic_error("field has no value")));
        }
        return eb::com::make_ready_future(Field_value<T>{std::move(*current)});
    }
    eb::com::Future<Field_value<T>> Set(const T& value) {
        Update(value);
        return eb::com::make_ready_future(Field_value<T>{value});
    }

    // A field is offered only with a value.
    void check_offer_condition() const override {
        if (!value()) {
            throw std::logic_error("a field cannot be offered without a value");
        }
    }

private:
    void send_current() {
        if (std::optional<T> current = value()) {
            notifier_.Send(*current);
        }
    }

    mutable std::mutex value_mutex_;  // guards value_
    std::optional<T> value_;
    // Declared before the notifier, so the notifier leaves the port before the strand goes.
    std::unique_ptr<Strand> answers_;
    Skeleton_event<T> notifier_;
};

}  // namespace ac::com::cpp_binding::skeleton
