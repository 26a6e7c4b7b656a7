/*
 * Checks the process-wide flag `stop_requested`: the handler is called directly for each signal
 * case, then installed for real and triggered with std::raise. Every test zeroes the flag before
 * and after, because it outlives the test and is shared by all of them. The cases expect the flag
 * for SIGINT, SIGTRAP, SIGABRT and SIGTERM, and not for SIGHUP, SIGUSR1 or 0. The install test
 * also checks that sigaction holds the plain handler with none of the flags that would reset it
 * after one run, restart interrupted calls or switch to the three-argument form.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <system_error>

#include "service/stop_signal.h"
#include "tests/support/case_name.h"

namespace {

using qiva::service::stop_requested;

struct Signal_case {
    const char* name;
    int signal_number;
    bool stops;
};

class StopSignalHandler : public ::testing::TestWithParam<Signal_case> {};

TEST_P(StopSignalHandler, SetsTheFlagOnlyForTheFourStopSignals) {
    stop_requested = 0;
    qiva::service::stop_signal_handler(GetParam().signal_number);
    EXPECT_EQ(stop_requested.load() != 0, GetParam().stops);
    // A second signal changes nothing further.
    qiva::service::stop_signal_handler(GetParam().signal_number);
    EXPECT_EQ(stop_requested.load() != 0, GetParam().stops);
    stop_requested = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignalHandler,
    ::testing::Values(Signal_case{"Sigint", SIGINT, true}, Signal_case{"Sigtrap", SIGTRAP, true},
                      Signal_case{"Sigabrt", SIGABRT, true}, Signal_case{"Sigterm", SIGTERM, true},
                      Signal_case{"Sighup", SIGHUP, false}, Signal_case{"Sigusr1", SIGUSR1, false},
                      Signal_case{"Zero", 0, false}),
    qiva::testing::Case_name());

TEST(InstallSignalHandler, ThrowsSystemErrorWithTheErrnoText) {
    struct sigaction action {};
    action.sa_handler = qiva::service::stop_signal_handler;
    try {
        // SIGKILL cannot be caught, so sigaction fails with EINVAL, and the message joins the
        // call's name with that errno's text.
        qiva::service::install_signal_handler(SIGKILL, action);
        FAIL() << "sigaction for SIGKILL must fail";
    } catch (const std::system_error& error) {
        EXPECT_STREQ(error.what(), "sigaction() failed: Invalid argument");
        EXPECT_EQ(error.code(), std::errc::invalid_argument);
    }
}

TEST(InstallStopSignals, KeepsTheHandlerInstalledAfterItRan) {
    stop_requested = 0;
    qiva::service::install_stop_signals();
    // std::raise returns only after the handler has run, so the flag can be read right away.
    std::raise(SIGTERM);
    EXPECT_EQ(stop_requested.load(), 1);
    stop_requested = 0;
    std::raise(SIGTRAP);  // would end the process if the handler had been reset
    EXPECT_EQ(stop_requested.load(), 1);
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, qiva::service::stop_signal_handler);
    EXPECT_EQ(static_cast<unsigned>(current.sa_flags) & (SA_RESTART | SA_RESETHAND | SA_SIGINFO),
              0u);
    stop_requested = 0;
}

}  // namespace
