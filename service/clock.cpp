/*
 * Real time source: now() reads the system clock, and sleep_for() sleeps with nanosleep for the
 * full duration.
 */
#include "service/clock.h"

#include <cerrno>
#include <ctime>

namespace qiva::service {

std::chrono::system_clock::time_point Clock::now() const {
    return std::chrono::system_clock::now();
}

void Clock::sleep_for(std::chrono::nanoseconds duration) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // Splits the duration into whole seconds and the nanosecond rest, so 1500 ms gives {1,
    // 500000000}. nanosleep stores what is left when a signal interrupts it, and the loop resumes
    // with only that.
    timespec remaining{static_cast<std::time_t>(seconds.count()),
                       static_cast<long>((duration - seconds).count())};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

const Clock& system_clock() {
    static const Clock clock;
    return clock;
}

}  // namespace qiva::service
