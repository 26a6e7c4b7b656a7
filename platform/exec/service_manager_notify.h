// The service manager's notification protocol: each state change ("READY=1", "STOPPING=1",
// "WATCHDOG=1") is one datagram to the Unix socket that NOTIFY_SOCKET names. It is written
// here instead of linking libsystemd, whose compression and crypto dependencies would map more
// memory into the daemon than all of its own code and data.
#pragma once

#include <string>

namespace ara::exec {

// Sends the state text to the service manager. False when no service manager asked for
// notifications (NOTIFY_SOCKET unset or empty) or the datagram could not be sent; never throws.
bool notify_service_manager(const std::string& state) noexcept;

// True when the service manager supervises this process with a watchdog (WATCHDOG_USEC set and
// positive, and WATCHDOG_PID, when set, naming this process).
bool service_manager_watchdog_enabled() noexcept;

}  // namespace ara::exec
