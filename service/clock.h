// Time as the controller sees it. The real clock is the system clock and nanosleep; tests
// replace it to drive waits and durations without sleeping.
#pragma once

#include <chrono>

namespace qiva::service {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const;
    // Sleeps the whole duration; a signal that interrupts the sleep does not shorten it.
    virtual void sleep_for(std::chrono::nanoseconds duration) const;
};

// The process's real clock.
const Clock& system_clock();

}  // namespace qiva::service
