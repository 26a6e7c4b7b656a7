/*
 * Turns SIGABRT, SIGTERM, SIGINT and SIGTRAP into a one-way stop request. install_stop_signals
 * registers stop_signal_handler for each of the four, and that handler only stores 1 into
 * stop_requested, which the poll loop reads.
 */
#include "service/stop_signal.h"

#include <cerrno>
#include <system_error>

namespace qiva::service {

std::atomic<std::uint8_t> stop_requested{0};

extern "C" void stop_signal_handler(int signal_number) {
    switch (signal_number) {
        case SIGINT:
        case SIGTRAP:
        case SIGABRT:
        case SIGTERM:
            stop_requested = 1;
            break;
        default:
            break;
    }
}

void install_signal_handler(int signal_number, const struct sigaction& action) {
    if (::sigaction(signal_number, &action, nullptr) != 0) {
        // errno is read straight after the failing sigaction, before any other call can change it.
        throw std::system_error(errno, std::generic_category(), "sigaction() failed");
    }
}

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = stop_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART, no SA_RESETHAND: the handler stays installed
    for (int signal_number : {SIGABRT, SIGTERM, SIGINT, SIGTRAP}) {
        install_signal_handler(signal_number, action);
    }
}

}  // namespace qiva::service
