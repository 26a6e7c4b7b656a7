// The tester's entry function, for its program and for tests that run it in-process against
// services offered in the same process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/com/component_singleton.h"

namespace qiva::tester {

inline constexpr int exit_positive = 0;
inline constexpr int exit_negative = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_no_answer = 3;

struct Tester_io {
    std::ostream& out;
    std::ostream& err;
    // Set (by a signal handler) to end waits and watch early; null when nothing does.
    const std::atomic<bool>* stop = nullptr;
    // Builds the communication runtime when a command needs one and none exists yet.
    std::function<std::unique_ptr<ac::com::runtime::Component_singleton>()> make_runtime;
};

// Runs one command line (without the program name) and returns the exit code.
int run_tester(const std::vector<std::string>& args, const Tester_io& io);

}  // namespace qiva::tester
