// The process-wide stop request: set by the signal handler, read by the poll loop.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>

namespace qiva::service {

// 0 at start, set to 1 by stop_signal_handler and never reset. A lock-free atomic rather than
// a volatile flag: the handler may run on any thread while the poll loop reads it on another.
extern std::atomic<std::uint8_t> stop_requested;
static_assert(std::atomic<std::uint8_t>::is_always_lock_free,
              "the stop flag must be safe to set from a signal handler");

// Async-signal-safe: stores 1 for SIGINT, SIGTRAP, SIGABRT and SIGTERM, ignores the rest.
extern "C" void stop_signal_handler(int signal_number);

// Installs `action` for one signal; throws std::system_error "sigaction() failed: ..." on
// failure.
void install_signal_handler(int signal_number, const struct sigaction& action);

// Fills one action (stop handler, empty mask, no flags) and installs it for SIGABRT,
// SIGTERM, SIGINT and SIGTRAP in that order; the first failure stops the sequence.
void install_stop_signals();

}  // namespace qiva::service
