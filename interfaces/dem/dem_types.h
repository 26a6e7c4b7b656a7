// Data types of the diagnostic event manager's interfaces. Each travels as one byte; only the
// values named here have a meaning for the daemon.
#pragma once

#include <cstdint>

namespace ac::dm::types {

// What a monitor reports on its MonitorAction event.
enum class MonitorActionType : std::uint8_t {
    kPassed = 0,  // the fault condition does not hold
    kFailed = 1,  // the fault condition holds
};

// The State field of an operation cycle; diagnostic events are sent once it is kStarted.
enum class OperationCycleStateType : std::uint8_t {
    kStarted = 0,
    kStopped = 1,
};

// Why the diagnostic event manager asks a monitor to initialise; the daemon ignores it.
enum class InitMonitorReasonType : std::uint8_t {};

}  // namespace ac::dm::types
