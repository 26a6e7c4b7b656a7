/*
 * Implements the parallel and sequential processors and the factory that picks one by mode. Each
 * processor keeps the shared pool and one execution context, a thread pool view or a strand. post
 * hands tasks to that context under context_mutex_. renew builds a fresh context, swaps it in
 * under the lock and retires the old one outside it, so new posts already reach the fresh context
 * while the old one finishes.
 */
#include "binding/method_processor.h"

#include <utility>

namespace ac::com::cpp_binding::skeleton {
namespace detail {

Parallel_method_processor::Parallel_method_processor(std::shared_ptr<static_thread_pool> pool)
    : pool_(std::move(pool)), view_(std::make_unique<Thread_pool_view>(pool_)) {}

void Parallel_method_processor::renew() {
    // Built before taking the lock, so the lock is held only for the swap.
    auto fresh = std::make_unique<Thread_pool_view>(pool_);
    {
        std::lock_guard<std::mutex> lock(context_mutex_);
        view_.swap(fresh);
    }
    fresh.reset();  // retires the old view: waits for its tasks unless inside one
}

void Parallel_method_processor::post(Task task) {
    std::lock_guard<std::mutex> lock(context_mutex_);
    view_->internal_post(std::move(task));
}

Sequential_method_processor::Sequential_method_processor(std::shared_ptr<static_thread_pool> pool)
    : pool_(std::move(pool)), strand_(std::make_unique<Strand>(pool_)) {}

Sequential_method_processor::~Sequential_method_processor() {
    stop_strand();
}

void Sequential_method_processor::renew() {
    auto fresh = std::make_unique<Strand>(pool_);
    {
        std::lock_guard<std::mutex> lock(context_mutex_);
        strand_.swap(fresh);
    }
    fresh->retire();  // drains the old strand's queue, unless called from one of its tasks
    fresh.reset();
}

void Sequential_method_processor::post(Task task) {
    std::lock_guard<std::mutex> lock(context_mutex_);
    strand_->internal_post(std::move(task));
}

void Sequential_method_processor::stop_strand() {
    std::lock_guard<std::mutex> lock(context_mutex_);
    // Under the lock, so a concurrent renew cannot swap the strand while it is being stopped.
    strand_->stop();
}

}  // namespace detail

std::unique_ptr<Method_processor> make_method_processor(Method_call_processing_mode mode,
                                                        std::shared_ptr<static_thread_pool> pool) {
    switch (mode) {
        case Method_call_processing_mode::parallel:
            return std::make_unique<detail::Parallel_method_processor>(std::move(pool));
        case Method_call_processing_mode::sequential:
            return std::make_unique<detail::Sequential_method_processor>(std::move(pool));
        default:
            // Covers no_processing and any value outside the enum: tasks posted to it are dropped.
            return std::make_unique<detail::Noop_method_processor>();
    }
}

}  // namespace ac::com::cpp_binding::skeleton
