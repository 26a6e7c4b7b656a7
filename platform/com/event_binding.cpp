/*
 * Stores an event's binding entries and its update request handler behind one mutex, so the port
 * and the runtime threads can use them concurrently.
 */
#include "platform/com/event_binding.h"

#include <utility>

namespace ac::com::cpp_binding::skeleton {

Event_binding::Event_binding(std::uint16_t event_id, std::vector<std::uint32_t> entries)
    : event_id_(event_id), entries_(std::move(entries)) {}

// Returns a copy, so callers never hold references into entries_ once the lock is released.
std::vector<std::uint32_t> Event_binding::entries() const {
    std::lock_guard<std::mutex> lock(event_mutex_);
    return entries_;
}

void Event_binding::set_all_entries(std::uint32_t value) {
    std::lock_guard<std::mutex> lock(event_mutex_);
    for (std::uint32_t& entry : entries_) {
        entry = value;
    }
}

void Event_binding::set_update_request_handler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(event_mutex_);
    update_request_handler_ = std::move(handler);
}

// Copies the handler under the lock and calls it after releasing the lock, so the handler may call
// back into this binding without deadlocking.
void Event_binding::handle_update_request() const {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(event_mutex_);
        handler = update_request_handler_;
    }
    if (handler) {
        handler();
    }
}

}  // namespace ac::com::cpp_binding::skeleton
