/*
 * Starts timing when the guard is constructed, using the given clock or a steady clock, and checks
 * the elapsed time once, in the destructor.
 */
#include "platform/com/deadline_guard.h"

#include <utility>

namespace ac::com {

Deadline_guard::Deadline_guard(std::chrono::milliseconds deadline, Overrun_callback on_overrun)
    : Deadline_guard(deadline, std::move(on_overrun),
                     [] { return std::chrono::steady_clock::now(); }) {}

Deadline_guard::Deadline_guard(std::chrono::milliseconds deadline, Overrun_callback on_overrun,
                               Clock clock)
    : deadline_(deadline),
      on_overrun_(std::move(on_overrun)),
      clock_(std::move(clock)),
      start_(clock_()) {}

Deadline_guard::~Deadline_guard() {
    try {
        // Truncated to whole milliseconds: with a 100 ms deadline, 100.9 ms becomes 100 ms, which
        // does not count as an overrun.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start_);
        if (elapsed > deadline_ && on_overrun_) {
            on_overrun_(elapsed);
        }
    } catch (...) {
        // Reporting an overrun must never turn into a failure of the guarded work.
    }
}

}  // namespace ac::com
