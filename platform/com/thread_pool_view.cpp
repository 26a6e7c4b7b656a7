/*
 * Lets a group of tasks share the pool without a strand's ordering: tasks may run at once on
 * several workers. The view counts its outstanding tasks and records which threads are running
 * one. retire moves a running view to draining or stopped and waits until the count is zero. The
 * last task to finish turns draining into stopped.
 */
#include "platform/com/thread_pool_view.h"

#include <algorithm>
#include <utility>

namespace ac::com {

Thread_pool_view::Thread_pool_view(std::shared_ptr<static_thread_pool> pool)
    : pool_(std::move(pool)), shared_(std::make_shared<Shared>()) {
    shared_->running_threads.reserve(pool_->num_threads());
}

Thread_pool_view::~Thread_pool_view() {
    retire();
}

void Thread_pool_view::internal_post(Task task) {
    {
        std::lock_guard<std::mutex> lock(shared_->view_mutex);
        if (shared_->state == Dispatcher_state::stopped) {
            return;
        }
        // Counted before posting, so retire cannot see zero while this task is still on its way to
        // the pool.
        ++shared_->outstanding;
    }
    std::shared_ptr<Shared> shared = shared_;
    const bool queued =
        pool_->post([shared, task = std::move(task)] { run_wrapped(*shared, task); });
    if (!queued) {
        // The pool refused the job and will never run it, so it is counted as finished here.
        finish_one(*shared_);
    }
}

void Thread_pool_view::run_wrapped(Shared& shared, const Task& task) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(shared.view_mutex);
        // A list rather than a flag, because several workers may run tasks of this view at the
        // same time.
        shared.running_threads.push_back(self);
    }
    try {
        task();
    } catch (...) {
        // A task's failure is its own; the view must still count it as finished.
    }
    {
        std::lock_guard<std::mutex> lock(shared.view_mutex);
        auto found = std::find(shared.running_threads.begin(), shared.running_threads.end(), self);
        if (found != shared.running_threads.end()) {
            shared.running_threads.erase(found);
        }
    }
    finish_one(shared);
}

void Thread_pool_view::finish_one(Shared& shared) {
    std::lock_guard<std::mutex> lock(shared.view_mutex);
    --shared.outstanding;
    // Only a view that is already retiring stops here. A running view whose count reaches zero
    // stays running.
    if (shared.outstanding == 0 && shared.state == Dispatcher_state::draining) {
        shared.state = Dispatcher_state::stopped;
        shared.drained.notify_all();
    }
}

bool Thread_pool_view::running_in_this_thread() const {
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(shared_->view_mutex);
    return std::find(shared_->running_threads.begin(), shared_->running_threads.end(), self) !=
           shared_->running_threads.end();
}

void Thread_pool_view::retire() {
    // Checked before taking the mutex, because running_in_this_thread locks the same non-recursive
    // mutex.
    const bool inside = running_in_this_thread();
    std::unique_lock<std::mutex> lock(shared_->view_mutex);
    if (shared_->state == Dispatcher_state::running) {
        shared_->state =
            shared_->outstanding > 0 ? Dispatcher_state::draining : Dispatcher_state::stopped;
    }
    if (inside) {
        return;  // waiting would wait for the calling task itself
    }
    shared_->drained.wait(lock, [this] {
        return shared_->state == Dispatcher_state::stopped && shared_->outstanding == 0;
    });
}

Dispatcher_state Thread_pool_view::state() const {
    std::lock_guard<std::mutex> lock(shared_->view_mutex);
    return shared_->state;
}

}  // namespace ac::com
