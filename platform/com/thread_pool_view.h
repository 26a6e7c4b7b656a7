// A view on the shared thread pool: its tasks run in parallel on pool threads, and the view
// can be retired, which waits until every task posted through it has finished.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/static_thread_pool.h"
#include "platform/com/task_dispatcher.h"

namespace ac::com {

class Thread_pool_view final : public Task_dispatcher {
public:
    explicit Thread_pool_view(std::shared_ptr<static_thread_pool> pool);
    // Retires the view (see retire()).
    ~Thread_pool_view() override;
    Thread_pool_view(const Thread_pool_view&) = delete;
    Thread_pool_view& operator=(const Thread_pool_view&) = delete;

    // Runs the task on a pool thread; discarded once the view is stopped or the pool is.
    void internal_post(Task task);
    bool running_in_this_thread() const override;
    // Running -> draining while tasks are outstanding, else stopped; then waits until the last
    // outstanding task has finished, unless called from one of the view's own tasks.
    void retire();
    Dispatcher_state state() const;

private:
    // Outlives the view while wrappers posted to the pool still refer to it.
    struct Shared {
        mutable std::mutex view_mutex;  // guards everything below
        std::condition_variable drained;
        Dispatcher_state state{Dispatcher_state::running};
        std::size_t outstanding{0};
        std::vector<std::thread::id> running_threads;
    };
    static void run_wrapped(Shared& shared, const Task& task);
    static void finish_one(Shared& shared);

    std::shared_ptr<static_thread_pool> pool_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace ac::com
