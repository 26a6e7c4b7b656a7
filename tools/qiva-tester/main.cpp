// qiva-tester: the diagnostic tester and application client of the key-management daemon.
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "platform/log/logging.h"
#include "tools/qiva-tester/tester.h"

namespace {

// The only state the signal handler touches; Tester_io is handed a pointer to it.
std::atomic<bool> stop_requested{false};
// A lock-free atomic keeps the store in request_stop valid inside a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void request_stop(int /*signal_number*/) {
    stop_requested.store(true);
}

// SIGINT and SIGTERM only set the flag, so the tester can stop and return its exit code instead of
// being killed.
void handle_stop_signals() {
    struct sigaction action {};
    action.sa_handler = &request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a closed pipe yields a write error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    // A tool that only consumes services leaves the daemon's SOME/IP port alone.
    ::setenv("QIVA_PLATFORM_SOMEIP_PORT", "0", 0);
    ara::log::InitLogging("QTST", "qiva diagnostic tester", ara::log::LogLevel::kWarn,
                          ara::log::LogMode::kConsole, "");
    handle_stop_signals();
    const qiva::tester::Tester_io io{
        std::cout, std::cerr, &stop_requested, [] {
            return std::make_unique<ac::com::runtime::Component_singleton>(
                false, "qiva-tester", ac::com::runtime::Transport_setup::from_platform_settings);
        }};
    return qiva::tester::run_tester(std::vector<std::string>(argv + 1, argv + argc), io);
}
