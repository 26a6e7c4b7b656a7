// Execution-management client of the development platform. Reported states are recorded
// and, under systemd (NOTIFY_SOCKET set), also sent as READY=1 / STOPPING=1.
#pragma once

#include <cstdint>
#include <vector>

namespace ara::exec {

enum class ApplicationState : std::uint8_t { kRunning = 0, kTerminating = 1 };

class ApplicationClient {
public:
    ApplicationClient() noexcept;
    ~ApplicationClient() noexcept;
    ApplicationClient(const ApplicationClient&) = delete;
    ApplicationClient& operator=(const ApplicationClient&) = delete;

    void ReportApplicationState(ApplicationState state) noexcept;
};

// Every state reported in this process, oldest first (for tests).
std::vector<ApplicationState> reported_states();
void clear_reported_states();

}  // namespace ara::exec
