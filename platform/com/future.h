// The middleware's future pair. A future becomes ready once with a value or an exception;
// a continuation attached with then() runs as soon as it is ready (at once when it is already
// ready, otherwise on the thread that makes it ready) and yields a future of its own result.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace eb::com {

template <typename T>
class Future;
template <typename T>
class Promise;

namespace detail {

struct Unit {};

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

// Runs a continuation somewhere else than on the completing thread.
using Continuation_runner = std::function<void(std::function<void()>)>;

template <typename T>
class Shared_state {
public:
    void set_value(Stored<T> value, const Continuation_runner* runner = nullptr) {
        complete([&] { value_.emplace(std::move(value)); }, runner);
    }
    void set_exception(std::exception_ptr error, const Continuation_runner* runner = nullptr) {
        complete([&] { error_ = std::move(error); }, runner);
    }
    bool is_ready() const {
        std::lock_guard<std::mutex> lock(state_mutex_);
        return ready_;
    }
    void wait() const {
        std::unique_lock<std::mutex> lock(state_mutex_);
        became_ready_.wait(lock, [this] { return ready_; });
    }
    template <typename Rep, typename Period>
    bool wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
        std::unique_lock<std::mutex> lock(state_mutex_);
        return became_ready_.wait_for(lock, timeout, [this] { return ready_; });
    }
    // Runs the continuation now when ready, else keeps it for the thread that completes.
    void on_ready(std::function<void()> continuation) {
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            if (!ready_) {
                continuation_ = std::move(continuation);
                return;
            }
        }
        continuation();
    }
    // Only after wait(): the result no longer changes.
    Stored<T> take() {
        if (error_) {
            std::rethrow_exception(error_);
        }
        return std::move(*value_);
    }
    std::exception_ptr error() const { return error_; }

private:
    template <typename Store>
    void complete(Store&& store, const Continuation_runner* runner) {
        std::function<void()> continuation;
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            if (ready_) {
                throw std::future_error(std::future_errc::promise_already_satisfied);
            }
            store();
            ready_ = true;
            continuation = std::move(continuation_);
        }
        became_ready_.notify_all();
        if (continuation) {
            if (runner != nullptr) {
                (*runner)(std::move(continuation));
            } else {
                continuation();
            }
        }
    }

    mutable std::mutex state_mutex_;  // guards ready_, value_, error_ and continuation_
    mutable std::condition_variable became_ready_;
    bool ready_{false};
    std::optional<Stored<T>> value_;
    std::exception_ptr error_;
    std::function<void()> continuation_;
};

}  // namespace detail

template <typename T>
class Future {
public:
    Future() = default;

    bool valid() const noexcept { return state_ != nullptr; }
    bool is_ready() const { return state_->is_ready(); }
    void wait() const { state_->wait(); }
    template <typename Rep, typename Period>
    bool wait_for(const std::chrono::duration<Rep, Period>& timeout) const {
        return state_->wait_for(timeout);
    }
    // Waits, then returns the value or throws the stored exception; call it once. The future
    // keeps its state, so an exception caught from get() lives at least as long as the future.
    T get() {
        state_->wait();
        if constexpr (std::is_void_v<T>) {
            state_->take();
        } else {
            return state_->take();
        }
    }
    // The stored exception of a ready future, or null.
    std::exception_ptr exception() const {
        state_->wait();
        return state_->error();
    }
    // continuation(Future<T>) runs when this future is ready; its result, or the exception it
    // throws, completes the returned future. Consumes this future.
    template <typename F>
    auto then(F&& continuation) -> Future<std::invoke_result_t<F, Future<T>>>;

private:
    template <typename>
    friend class Promise;
    explicit Future(std::shared_ptr<detail::Shared_state<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::Shared_state<T>> state_;
};

template <typename T>
class Promise {
public:
    Promise() : state_(std::make_shared<detail::Shared_state<T>>()) {}
    ~Promise() {
        if (state_ && !state_->is_ready()) {
            state_->set_exception(
                std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
        }
    }
    Promise(Promise&&) noexcept = default;
    Promise& operator=(Promise&&) = delete;
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    Future<T> get_future() const { return Future<T>(state_); }

    template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
    void set_value(U value) {
        state_->set_value(std::move(value));
    }
    template <typename U = T, typename = std::enable_if_t<std::is_void_v<U>>>
    void set_value() {
        state_->set_value(detail::Unit{});
    }
    void set_exception(std::exception_ptr error) { state_->set_exception(std::move(error)); }

    // As set_value() and set_exception(), waking whoever waits at once, but a continuation
    // attached with then() is handed to `runner` instead of running on this thread: a network
    // thread completes a call without running application code.
    template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
    void set_value_via(U value, const detail::Continuation_runner& runner) {
        state_->set_value(std::move(value), &runner);
    }
    void set_exception_via(std::exception_ptr error, const detail::Continuation_runner& runner) {
        state_->set_exception(std::move(error), &runner);
    }

private:
    std::shared_ptr<detail::Shared_state<T>> state_;
};

template <typename T>
template <typename F>
auto Future<T>::then(F&& continuation) -> Future<std::invoke_result_t<F, Future<T>>> {
    using R = std::invoke_result_t<F, Future<T>>;
    auto next = std::make_shared<Promise<R>>();
    Future<R> result = next->get_future();
    std::shared_ptr<detail::Shared_state<T>> state = std::move(state_);
    state->on_ready([state, next, fn = std::forward<F>(continuation)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn(Future<T>(state));
                next->set_value();
            } else {
                next->set_value(fn(Future<T>(state)));
            }
        } catch (...) {
            next->set_exception(std::current_exception());
        }
    });
    return result;
}

template <typename T>
Future<std::decay_t<T>> make_ready_future(T&& value) {
    Promise<std::decay_t<T>> promise;
    promise.set_value(std::forward<T>(value));
    return promise.get_future();
}

inline Future<void> make_ready_future() {
    Promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

template <typename T>
Future<T> make_exceptional_future(std::exception_ptr error) {
    Promise<T> promise;
    promise.set_exception(std::move(error));
    return promise.get_future();
}

}  // namespace eb::com
