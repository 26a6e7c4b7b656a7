// A serial task queue on the shared thread pool: tasks run one after another, in the order
// they were posted, on whichever pool thread picks the strand up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/static_thread_pool.h"
#include "platform/com/task_dispatcher.h"

namespace ac::com {

class Strand final : public Task_dispatcher {
public:
    explicit Strand(std::shared_ptr<static_thread_pool> pool);
    // Stops the strand (queued tasks are destroyed without running) and waits for the running
    // task, unless called from inside it.
    ~Strand() override;
    Strand(const Strand&) = delete;
    Strand& operator=(const Strand&) = delete;

    // Queues the task; discarded once the strand is stopped or the pool is.
    void internal_post(Task task);
    bool running_in_this_thread() const override;
    // Running -> draining while tasks are queued or running, else stopped; then waits until
    // the queue has run empty, unless called from one of the strand's own tasks.
    void retire();
    // Stopped at once: nothing more is accepted and queued tasks will not run.
    void stop();
    Dispatcher_state state() const;

private:
    struct Shared {
        mutable std::mutex strand_mutex;  // guards everything below
        std::condition_variable drained;
        Dispatcher_state state{Dispatcher_state::running};
        std::size_t pending{0};  // queued plus running
        std::deque<Task> queue;
        std::thread::id runner;
    };
    static void run(const std::shared_ptr<Shared>& shared);
    // Destroys the queued tasks without running them; called and returns with the lock held.
    static void drop_queue(Shared& shared, std::unique_lock<std::mutex>& lock);
    void wait_until_idle();

    std::shared_ptr<static_thread_pool> pool_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace ac::com
