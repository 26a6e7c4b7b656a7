// The runtime's shared worker pool: a fixed set of threads draining one job queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ac::com {

class static_thread_pool {
public:
    using Job = std::function<void()>;

    explicit static_thread_pool(std::size_t num_threads);
    ~static_thread_pool();
    static_thread_pool(const static_thread_pool&) = delete;
    static_thread_pool& operator=(const static_thread_pool&) = delete;

    // Queues a job; a job posted after stop() is dropped. False when dropped.
    bool post(Job job);
    std::size_t num_threads() const noexcept { return workers_.size(); }
    // Takes back one unit of outstanding work that was counted for a job not queued.
    void sub_outstanding_work() noexcept;
    std::size_t outstanding_work() const noexcept;
    // Stops taking jobs, lets the workers finish the queue, and joins them.
    void stop();
    bool running_in_this_thread() const noexcept;

private:
    void worker_loop();
    static void run_job(const Job& job) noexcept;

    mutable std::mutex queue_mutex_;  // guards queue_ and stopping_
    std::condition_variable queue_changed_;
    std::deque<Job> queue_;
    bool stopping_{false};
    std::atomic<std::size_t> outstanding_work_{0};
    std::vector<std::thread> workers_;
};

}  // namespace ac::com
