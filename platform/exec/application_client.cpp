#include "platform/exec/application_client.h"

#include <mutex>

#include "platform/exec/service_manager_notify.h"

namespace ara::exec {
namespace {

std::mutex& reported_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<ApplicationState>& reported() {
    static std::vector<ApplicationState> states;
    return states;
}

}  // namespace

ApplicationClient::ApplicationClient() noexcept = default;
ApplicationClient::~ApplicationClient() noexcept = default;

void ApplicationClient::ReportApplicationState(ApplicationState state) noexcept {
    try {
        std::lock_guard<std::mutex> lock(reported_mutex());
        reported().push_back(state);
    } catch (...) {
        // Recording is for tests only; reporting must never fail the caller.
    }
    // Without a service manager (NOTIFY_SOCKET unset) nothing is sent.
    notify_service_manager(state == ApplicationState::kRunning ? "READY=1" : "STOPPING=1");
}

std::vector<ApplicationState> reported_states() {
    std::lock_guard<std::mutex> lock(reported_mutex());
    return reported();
}

void clear_reported_states() {
    std::lock_guard<std::mutex> lock(reported_mutex());
    reported().clear();
}

}  // namespace ara::exec
