/*
 * Runs a fixed set of worker threads that take jobs from one deque under a mutex. post appends a
 * job and wakes one worker. stop sets the stopping flag, wakes every worker and joins them. A
 * worker leaves only once the queue is empty. The outstanding counter covers each posted job until
 * it has finished.
 */
#include "platform/com/static_thread_pool.h"

#include <algorithm>
#include <exception>

#include "platform/log/logging.h"

namespace ac::com {

static_thread_pool::static_thread_pool(std::size_t num_threads) {
    // A request for zero threads still gets one worker, so posted jobs can run.
    const std::size_t count = std::max<std::size_t>(num_threads, 1);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        workers_.emplace_back([this] { worker_loop(); });
    }
}

static_thread_pool::~static_thread_pool() {
    stop();
}

bool static_thread_pool::post(Job job) {
    // Counted before the lock and taken back on each path that does not queue the job, so a queued
    // job is already counted when a worker takes it.
    outstanding_work_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (stopping_) {
            sub_outstanding_work();
            return false;
        }
        try {
            queue_.push_back(std::move(job));
        } catch (...) {
            sub_outstanding_work();
            throw;
        }
    }
    queue_changed_.notify_one();
    return true;
}

void static_thread_pool::sub_outstanding_work() noexcept {
    outstanding_work_.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t static_thread_pool::outstanding_work() const noexcept {
    return outstanding_work_.load(std::memory_order_relaxed);
}

void static_thread_pool::stop() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // A second stop, after the workers have been cleared, returns at once.
        if (stopping_ && workers_.empty()) {
            return;
        }
        stopping_ = true;
    }
    queue_changed_.notify_all();
    // Workers are joined in creation order; none of them may call stop() on its own pool.
    for (std::thread& worker : workers_) {
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
            worker.join();
        }
    }
    workers_.clear();
}

bool static_thread_pool::running_in_this_thread() const noexcept {
    const auto self = std::this_thread::get_id();
    return std::any_of(workers_.begin(), workers_.end(),
                       [self](const std::thread& worker) { return worker.get_id() == self; });
}

void static_thread_pool::run_job(const Job& job) noexcept {
    // A job's failure is its own: the worker, and with it the process, goes on.
    try {
        job();
    } catch (const std::exception& error) {
        ara::log::LogError() << "thread pool: a job failed: " << error.what();
    } catch (...) {
        ara::log::LogError() << "thread pool: a job failed with an unknown exception";
    }
}

void static_thread_pool::worker_loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            queue_changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The queue can only be empty here when stopping is set, so every queued job runs
            // before any worker leaves.
            if (queue_.empty()) {
                return;  // stopping and drained
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        run_job(job);
        // The job's captures are destroyed before the count drops. When outstanding work reaches
        // zero, no job state is left.
        job = nullptr;
        sub_outstanding_work();
    }
}

}  // namespace ac::com
