#include "platform/com/strand.h"

#include <utility>

namespace ac::com {

Strand::Strand(std::shared_ptr<static_thread_pool> pool)
    : pool_(std::move(pool)), shared_(std::make_shared<Shared>()) {}

Strand::~Strand() {
    stop();
    wait_until_idle();
}

void Strand::internal_post(Task task) {
    bool was_idle = false;
    {
        std::lock_guard<std::mutex> lock(shared_->strand_mutex);
        if (shared_->state == Dispatcher_state::stopped) {
            return;
        }
        shared_->queue.push_back(std::move(task));
        ++shared_->pending;
        was_idle = shared_->pending == 1;
    }
    if (!was_idle) {
        return;  // the runner already on the pool takes the task in turn
    }
    std::shared_ptr<Shared> shared = shared_;
    if (!pool_->post([shared] { run(shared); })) {
        // The pool has stopped for good: nothing queued here could ever run, and retiring
        // would wait forever.
        std::unique_lock<std::mutex> lock(shared_->strand_mutex);
        shared_->state = Dispatcher_state::stopped;
        drop_queue(*shared_, lock);
    }
}

void Strand::run(const std::shared_ptr<Shared>& shared) {
    std::unique_lock<std::mutex> lock(shared->strand_mutex);
    shared->runner = std::this_thread::get_id();
    while (!shared->queue.empty()) {
        if (shared->state == Dispatcher_state::stopped) {
            drop_queue(*shared, lock);
            break;
        }
        Task task = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the strand goes on with the next one.
        }
        task = nullptr;  // the task's captures go before the strand counts it as done
        lock.lock();
        --shared->pending;
    }
    shared->runner = std::thread::id();
    if (shared->pending == 0) {
        if (shared->state == Dispatcher_state::draining) {
            shared->state = Dispatcher_state::stopped;
        }
        shared->drained.notify_all();
    }
}

void Strand::drop_queue(Shared& shared, std::unique_lock<std::mutex>& lock) {
    std::deque<Task> dropped;
    dropped.swap(shared.queue);
    const std::size_t count = dropped.size();
    // Destroyed outside the lock: a task's captures may run code (a reply path completing a
    // caller's future) that posts again. Counted as done only once they are gone.
    lock.unlock();
    dropped.clear();
    lock.lock();
    shared.pending -= count;
    shared.drained.notify_all();
}

bool Strand::running_in_this_thread() const {
    std::lock_guard<std::mutex> lock(shared_->strand_mutex);
    return shared_->runner == std::this_thread::get_id();
}

void Strand::retire() {
    {
        std::lock_guard<std::mutex> lock(shared_->strand_mutex);
        if (shared_->state == Dispatcher_state::running) {
            shared_->state =
                shared_->pending > 0 ? Dispatcher_state::draining : Dispatcher_state::stopped;
        }
    }
    wait_until_idle();
}

void Strand::stop() {
    std::unique_lock<std::mutex> lock(shared_->strand_mutex);
    shared_->state = Dispatcher_state::stopped;
    if (shared_->runner == std::thread::id()) {
        drop_queue(*shared_, lock);  // nobody is running: the queue can go now
    }
}

void Strand::wait_until_idle() {
    if (running_in_this_thread()) {
        return;  // waiting would wait for the calling task itself
    }
    std::unique_lock<std::mutex> lock(shared_->strand_mutex);
    shared_->drained.wait(lock, [this] {
        return shared_->state == Dispatcher_state::stopped && shared_->pending == 0;
    });
}

Dispatcher_state Strand::state() const {
    std::lock_guard<std::mutex> lock(shared_->strand_mutex);
    return shared_->state;
}

}  // namespace ac::com
