// An event of a skeleton: each value sent is encoded once per active binding entry and queued
// on the port; "Event_update_tx" traces it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "binding/codec.h"
#include "binding/skeleton.h"
#include "binding/trace_incident.h"
#include "platform/com/event_binding.h"

namespace ac::com::cpp_binding::skeleton {

// A subscriber asked for the value of an event that has no value handler.
void trace_update_request_without_handler(const trace::Port_link& link, std::uint16_t event_id);

template <typename T>
class Skeleton_event {
public:
    Skeleton_event(Skeleton_base& owner, std::uint16_t event_id,
                   std::vector<std::uint32_t> entries = {Event_binding::entry_inactive})
        : owner_(owner), binding_(event_id, std::move(entries)) {
        binding_.set_update_request_handler(
            [this] { trace_update_request_without_handler(owner_.link(), binding_.event_id()); });
        owner_.port().register_event(binding_);
    }
    ~Skeleton_event() { owner_.port().unregister_event(binding_); }
    Skeleton_event(const Skeleton_event&) = delete;
    Skeleton_event& operator=(const Skeleton_event&) = delete;

    void Send(const T& value) {
        bool sent = false;
        for (const std::uint32_t entry : binding_.entries()) {
            if (entry != Event_binding::entry_active) {
                continue;
            }
            Shared_payload payload = get_shared_payload(sizeof(T));
            encode(value, *payload, default_settings);
            owner_.port().queue_event(binding_.event_id(), entry, payload);
            sent = true;
        }
        if (!sent) {
            return;
        }
        trace::emit(owner_.trace_logger(), ara::log::LogLevel::kDebug, [&] {
            nlohmann::json incident = trace::record(trace::kind::event_update_tx);
            incident["2_Event_id"] = binding_.event_id();
            trace::Trace_data data;
            data.add(value);
            return trace::document(std::move(incident), data.take());
        });
    }

    std::uint16_t event_id() const noexcept { return binding_.event_id(); }

    // An event with a value (a field's notifier) answers a subscriber's request for the
    // current value with this instead of the "no value handler" incident. It runs with the
    // port's lock held, so it must not send from there.
    void answer_update_requests(std::function<void()> answer) {
        binding_.set_update_request_handler(std::move(answer));
    }

private:
    Skeleton_base& owner_;
    Event_binding binding_;
};

}  // namespace ac::com::cpp_binding::skeleton
