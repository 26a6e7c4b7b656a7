// The runtime's side of one skeleton event: its binding entries and who answers a
// subscriber's request for the current value. An entry is 0 while the event's port is offered
// on its binding (a payload is queued for it) and 0xFFFFFFFF while it is not.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ac::com::cpp_binding::skeleton {

class Event_binding {
public:
    static constexpr std::uint32_t entry_active = 0;
    static constexpr std::uint32_t entry_inactive = 0xFFFFFFFF;

    explicit Event_binding(std::uint16_t event_id,
                           std::vector<std::uint32_t> entries = {entry_inactive});
    Event_binding(const Event_binding&) = delete;
    Event_binding& operator=(const Event_binding&) = delete;

    std::uint16_t event_id() const noexcept { return event_id_; }
    // A copy taken under the event's mutex.
    std::vector<std::uint32_t> entries() const;
    // Maintained by the port as it is offered and withdrawn.
    void set_all_entries(std::uint32_t value);

    void set_update_request_handler(std::function<void()> handler);
    void handle_update_request() const;

private:
    const std::uint16_t event_id_;
    mutable std::mutex event_mutex_;  // guards entries_ and update_request_handler_
    std::vector<std::uint32_t> entries_;
    std::function<void()> update_request_handler_;
};

}  // namespace ac::com::cpp_binding::skeleton
