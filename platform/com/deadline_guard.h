// Measures how long a guarded piece of work takes and reports an overrun: the callback gets
// the elapsed time when the guard goes out of scope later than its deadline. Times are in
// milliseconds.
#pragma once

#include <chrono>
#include <functional>

namespace ac::com {

class Deadline_guard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Overrun_callback = std::function<void(std::chrono::milliseconds elapsed)>;

    Deadline_guard(std::chrono::milliseconds deadline, Overrun_callback on_overrun);
    // Tests pass a clock of their own.
    Deadline_guard(std::chrono::milliseconds deadline, Overrun_callback on_overrun, Clock clock);
    // Calls the callback when the deadline has passed; an exception it throws is dropped.
    ~Deadline_guard();
    Deadline_guard(const Deadline_guard&) = delete;
    Deadline_guard& operator=(const Deadline_guard&) = delete;

private:
    std::chrono::milliseconds deadline_;
    Overrun_callback on_overrun_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace ac::com
