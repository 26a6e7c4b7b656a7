/*
 * Offers one service instance on every transport the runtime lists and keeps track of where it is
 * offered. Events registered with the port follow that state through their entry flags, and queued
 * events go to each transport the port is offered on. Requests and update requests from transports
 * go to the attached dispatcher and the registered events, under port_mutex_.
 */
#include "platform/com/pport.h"

#include <algorithm>
#include <utility>

#include "platform/com/com_exceptions.h"
#include "platform/com/component_singleton.h"
#include "platform/com/method_dispatcher.h"
#include "platform/log/com_logger.h"

namespace ac::com::cpp_binding::skeleton {

Pport::Pport(eb::com::runtime::Service_id service, eb::com::runtime::Instance_id instance,
             connector::Service_interface_description description)
    : service_(std::move(service)), instance_(std::move(instance)), description_(description) {
    if (service_.empty()) {
        throw Invalid_argument_exception("Service id must not be empty");
    }
    if (instance_.empty()) {
        throw Invalid_argument_exception("Instance id must not be empty");
    }
    runtime::Component_singleton::instance();  // throws when there is no runtime
}

Pport::~Pport() {
    stop_offer();
}

void Pport::start_offer() {
    // The transport list is fetched before the lock; a second start_offer while offered returns
    // without offering again.
    std::vector<Transport*> transports = runtime::Component_singleton::instance().transports();
    {
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (offered_) {
            return;
        }
        offered_ = true;
        offered_on_ = transports;
        for (Event_binding* event : events_) {
            event->set_all_entries(Event_binding::entry_active);
        }
    }
    std::size_t done = 0;
    try {
        // done counts the transports that accepted the offer. If the second of three throws, done
        // is 1, so only the first one is withdrawn; the one that threw is not.
        for (; done < transports.size(); ++done) {
            transports[done]->offer(*this);
        }
    } catch (...) {
        // Nothing half offered: take back what went out, then report.
        for (std::size_t i = 0; i < done; ++i) {
            transports[i]->stop_offer(*this);
        }
        std::lock_guard<std::mutex> lock(port_mutex_);
        offered_ = false;
        offered_on_.clear();
        for (Event_binding* event : events_) {
            event->set_all_entries(Event_binding::entry_inactive);
        }
        throw;
    }
}

void Pport::stop_offer() {
    std::vector<Transport*> transports;
    {
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (!offered_) {
            return;
        }
        offered_ = false;
        // The list is swapped out so the transports are withdrawn without holding port_mutex_, and
        // queue_event stops sending at once.
        transports.swap(offered_on_);
        for (Event_binding* event : events_) {
            event->set_all_entries(Event_binding::entry_inactive);
        }
    }
    for (Transport* transport : transports) {
        transport->stop_offer(*this);
    }
}

bool Pport::is_offered() const {
    std::lock_guard<std::mutex> lock(port_mutex_);
    return offered_;
}

void Pport::register_event(Event_binding& event) {
    std::lock_guard<std::mutex> lock(port_mutex_);
    event.set_all_entries(offered_ ? Event_binding::entry_active : Event_binding::entry_inactive);
    events_.push_back(&event);
}

void Pport::unregister_event(const Event_binding& event) {
    std::lock_guard<std::mutex> lock(port_mutex_);
    events_.erase(std::remove(events_.begin(), events_.end(), &event), events_.end());
}

// The entry argument is ignored. Before start_offer, or after stop_offer, offered_on_ is empty, so
// the event goes nowhere.
void Pport::queue_event(std::uint16_t event_id, std::uint32_t /*entry*/,
                        const Shared_payload& payload) {
    std::vector<Transport*> transports;
    {
        std::lock_guard<std::mutex> lock(port_mutex_);
        transports = offered_on_;
    }
    for (Transport* transport : transports) {
        transport->send_event(*this, event_id, payload);
    }
}

ara::log::Logger& Pport::logger() const noexcept {
    return cpp_binding::logger();
}

Dispatch_result Pport::handle_request(std::uint16_t method_id, std::uint16_t call_id,
                                      Payload request, Reply_callable reply) {
    // Holding port_mutex_ across dispatch means detach, which takes the same lock, cannot remove
    // the dispatcher while a request is being handed over.
    std::lock_guard<std::mutex> lock(port_mutex_);
    if (dispatcher_ == nullptr) {
        return Dispatch_result::not_ready;
    }
    return dispatcher_->dispatch(method_id, call_id, std::move(request), std::move(reply));
}

void Pport::handle_update_request(std::uint16_t event_id) {
    // Under the port lock: an event unregisters itself under the same lock before it goes, so
    // a subscriber asking from a network thread never reaches a destroyed event.
    std::lock_guard<std::mutex> lock(port_mutex_);
    for (Event_binding* event : events_) {
        if (event->event_id() == event_id) {
            event->handle_update_request();
        }
    }
}

void Pport::attach(Method_dispatcher& dispatcher) {
    std::lock_guard<std::mutex> lock(port_mutex_);
    dispatcher_ = &dispatcher;
}

void Pport::detach(const Method_dispatcher& dispatcher) {
    std::lock_guard<std::mutex> lock(port_mutex_);
    // A dispatcher that is no longer the attached one cannot clear the one that replaced it.
    if (dispatcher_ == &dispatcher) {
        dispatcher_ = nullptr;
    }
}

}  // namespace ac::com::cpp_binding::skeleton
