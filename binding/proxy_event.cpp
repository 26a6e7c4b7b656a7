/*
 * Keeps one event's subscription flag, handlers and sample count, and runs its receive and state
 * handlers as jobs on a strand of its own. sample_stored, state_changed and set_receive_handler
 * each post a job only when none of its kind is pending; the job re-checks under the lock, copies
 * the handler, and calls it unlocked. The pending marks are cleared only by the jobs, which is
 * what keeps at most one job of each kind queued. begin_fetch is what makes a fetched handler due
 * again.
 */
#include "binding/proxy_event.h"

#include <chrono>

#include "platform/com/component_singleton.h"
#include "platform/com/deadline_guard.h"
#include "platform/com/strand.h"

namespace ac::com::cpp_binding::proxy {

// Event passes the result of this lookup to the Event_state of each event it builds.
std::shared_ptr<static_thread_pool> event_pool() {
    return runtime::Component_singleton::instance().get_thread_pool_factory().pool(1);
}

// Each event gets its own strand over the given pool, so its jobs run one at a time in posting
// order.
Event_state::Event_state(Proxy_identity proxy, std::uint16_t event_id,
                         std::shared_ptr<static_thread_pool> pool)
    : proxy_(std::move(proxy)),
      event_id_(event_id),
      strand_(std::make_shared<Strand>(std::move(pool))) {}

Event_state::~Event_state() = default;

// Only the flag changes; no job is posted, but receive_due reads it, so an unsubscribed event
// stops new receive jobs.
void Event_state::set_subscribed(bool subscribed) {
    std::lock_guard<std::mutex> lock(event_mutex_);
    subscribed_ = subscribed;
}

void Event_state::set_receive_handler(const std::shared_ptr<Event_state>& self,
                                      Receive_handler handler) {
    {
        std::lock_guard<std::mutex> lock(self->event_mutex_);
        self->receive_handler_ = std::move(handler);
        // With a job already pending, nothing is posted: that job reads receive_handler_ under the
        // lock, so it picks up the new handler.
        if (self->receive_job_pending_ || !self->receive_due()) {
            return;
        }
        self->receive_job_pending_ = true;
    }
    // Samples came between Subscribe and this call (a field's current value does at once).
    post(self, &Event_state::run_receive_job);
}

void Event_state::set_state_handler(Subscription_state_handler handler) {
    std::lock_guard<std::mutex> lock(event_mutex_);
    state_handler_ = std::move(handler);
}

// Example: counter 5, remembered 3, subscribed, handler set and a fetch since the last call gives
// true; an equal counter gives false.
bool Event_state::receive_due() const {
    return subscribed_ && receive_handler_ && has_fetched_ &&
           sample_counter_.load() != remembered_counter_;
}

void Event_state::sample_stored(const std::shared_ptr<Event_state>& self) {
    // Counted before the lock, so a running job's second check sees samples that arrived while its
    // handler ran.
    self->sample_counter_.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(self->event_mutex_);
        if (self->receive_job_pending_ || !self->receive_due()) {
            return;
        }
        self->receive_job_pending_ = true;
    }
    post(self, &Event_state::run_receive_job);
}

void Event_state::state_changed(const std::shared_ptr<Event_state>& self,
                                Subscription_state state) {
    // Stored before the lock, so a job already pending reads this newer value.
    self->state_.store(state);
    {
        std::lock_guard<std::mutex> lock(self->event_mutex_);
        if (self->state_job_pending_) {
            return;  // the pending job reads the newest state when it runs
        }
        self->state_job_pending_ = true;
    }
    post(self, &Event_state::run_state_job);
}

bool Event_state::begin_fetch() {
    bool subscribed = false;
    {
        std::lock_guard<std::mutex> lock(event_mutex_);
        subscribed = subscribed_;
        // Set only while subscribed and cleared only by the receive job; it starts true so the
        // first handler call needs no earlier fetch.
        has_fetched_ = has_fetched_ || subscribed;
    }
    if (!subscribed) {
        trace_event(proxy_, level::slow, trace::kind::event_update_when_not_subscribed, event_id_);
        return false;
    }
    trace_event(proxy_, level::traffic, trace::kind::event_cache_update, event_id_);
    return true;
}

void Event_state::shut_down() {
    strand_->stop();
    strand_->retire();
}

void Event_state::post(const std::shared_ptr<Event_state>& self, Job job) {
    // The job holds its own copy of self, so the state outlives the Event until the job ends.
    self->strand_->internal_post([self, job] { job(self); });
}

void Event_state::run_receive_job(const std::shared_ptr<Event_state>& self) {
    Receive_handler handler;
    {
        std::lock_guard<std::mutex> lock(self->event_mutex_);
        // Handler unset or unsubscribed since posting: clearing the mark lets the next sample post
        // again.
        if (!self->receive_due()) {
            self->receive_job_pending_ = false;
            return;
        }
        // Remembering the counter and clearing has_fetched_ before the call means a handler that
        // never fetches is not called again.
        self->remembered_counter_ = self->sample_counter_.load();
        self->has_fetched_ = false;
        handler = self->receive_handler_;
    }
    // Called without the lock, so the handler may call GetNewSamples, whose begin_fetch takes it.
    self->call_receive_handler(handler);
    {
        std::lock_guard<std::mutex> lock(self->event_mutex_);
        if (!self->receive_due()) {
            self->receive_job_pending_ = false;
            return;
        }
    }
    // Reposting instead of looping keeps the mark set, so no second job is queued, and lets queued
    // state jobs run in between.
    post(self, &Event_state::run_receive_job);  // samples came while the handler fetched
}

void Event_state::call_receive_handler(const Receive_handler& handler) const {
    trace_event(proxy_, level::traffic, trace::kind::event_receive_handler, event_id_);
    Deadline_guard guard(std::chrono::milliseconds(receive_handler_deadline_ms),
                         [this](std::chrono::milliseconds elapsed) {
                             trace_receive_handler_time(
                                 proxy_, event_id_, static_cast<std::uint64_t>(elapsed.count()));
                         });
    // Exceptions are traced and swallowed so the job still reaches its second check and clears or
    // keeps the mark.
    try {
        handler();
    } catch (const std::exception& error) {
        trace_event(proxy_, level::failure, trace::kind::event_receive_handler_exception, event_id_,
                    error.what());
    } catch (...) {
        trace_event(proxy_, level::failure, trace::kind::event_receive_handler_exception,
                    event_id_);
    }
}

void Event_state::run_state_job(const std::shared_ptr<Event_state>& self) {
    Subscription_state_handler handler;
    Subscription_state state = Subscription_state::not_subscribed;
    {
        std::lock_guard<std::mutex> lock(self->event_mutex_);
        self->state_job_pending_ = false;
        state = self->state_.load();  // after the mark is cleared, so no change is missed
        // A repeated state reaches the handler once; a first not_subscribed report calls nothing,
        // since that is the starting value.
        if (state == self->reported_state_) {
            return;
        }
        self->reported_state_ = state;
        handler = self->state_handler_;
    }
    // With no handler the state still counts as reported, so a handler set later does not get it
    // replayed.
    if (!handler) {
        return;
    }
    try {
        handler(state);
    } catch (const std::exception& error) {
        trace_event(self->proxy_, level::failure, trace::kind::event_state_handler_exception,
                    self->event_id_, error.what());
    } catch (...) {
        trace_event(self->proxy_, level::failure, trace::kind::event_state_handler_exception,
                    self->event_id_);
    }
}

}  // namespace ac::com::cpp_binding::proxy
