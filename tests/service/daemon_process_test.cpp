// Runs the real daemon binary the way execution and state management would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using qiva::testing::built_program;
using qiva::testing::Child_process;
using qiva::testing::run_program;
using qiva::testing::Temp_dir;

// Starts the built qiva_service binary with its sockets in a private temporary directory. dir_ is
// declared before process_, so it is built first and its paths are valid in process_'s
// initializer.
class Daemon {
public:
    Daemon()
        : process_({built_program("service/qiva_service")},
                   {{"QIVA_PLATFORM_STM_SOCKET", dir_.file("stm.sock")},
                    // No TEE host listens here: the core answers as on a machine without one.
                    {"QIVA_PLATFORM_TEE_SOCKET", dir_.file("tee.sock")},
                    {"QIVA_PLATFORM_LOG_CONSOLE", "1"},
                    // Any free port: tests run side by side.
                    {"QIVA_PLATFORM_SOMEIP_PORT", "0"}}) {}

    // The registration line means the daemon can take requests; this waits up to 30 s for it.
    bool wait_until_registered() {
        return process_.wait_for_output(
            "Callback with state notification library defined (sm_client_qiva_service)", 30s);
    }

    // Runs the qiva-stm tool on the same socket; it prints the confirmation's result code followed
    // by a newline.
    qiva::testing::Run_result request(const std::string& state) {
        return run_program(
            {built_program("tools/qiva-stm/qiva-stm"), "request", "sm_client_qiva_service", state},
            {{"QIVA_PLATFORM_STM_SOCKET", dir_.file("stm.sock")}});
    }

    Child_process& process() { return process_; }

private:
    Temp_dir dir_;
    Child_process process_;
};

TEST(DaemonProcess, StartsAnswersStateRequestsAndStopsOnSigterm) {
    Daemon daemon;
    ASSERT_TRUE(daemon.wait_until_registered()) << daemon.process().output_text();
    const std::string text = daemon.process().output_text();
    EXPECT_NE(text.find("QIVA service starting (v1.28.0)"), std::string::npos);
    EXPECT_NE(text.find("QIVA service started"), std::string::npos);

    const struct {
        const char* state;
        const char* printed;
    } steps[] = {
        {"kOn", "1\n"}, {"kPrepSD", "0\n"}, {"kPrepSD", "1\n"}, {"kOn", "0\n"}, {"kFoo", "2\n"}};
    for (const auto& step : steps) {
        const auto result = daemon.request(step.state);
        EXPECT_EQ(result.exit_code, 0) << step.state << ": " << result.output;
        EXPECT_EQ(result.output, step.printed) << step.state;
    }

    daemon.process().send_signal(SIGTERM);
    // status is empty if the process has not exited within 30 s, so ASSERT stops before it is
    // read.
    const auto status = daemon.process().wait_for_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << daemon.process().output_text();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // A zero timeout only checks output already collected by the time of the exit.
    EXPECT_TRUE(daemon.process().wait_for_output("QIVA service stopping", 0s));
    EXPECT_TRUE(daemon.process().wait_for_output("QIVA Service stopped", 0s));
}

struct Signal_case {
    const char* name;
    int signal_number;
};

class DaemonStopSignal : public ::testing::TestWithParam<Signal_case> {};

TEST_P(DaemonStopSignal, StopsInOrderAndExitsWithZero) {
    Daemon daemon;
    ASSERT_TRUE(daemon.wait_until_registered()) << daemon.process().output_text();
    daemon.process().send_signal(GetParam().signal_number);
    // Two signals of the same kind are sent back to back; the exit must still be orderly with
    // status 0.
    daemon.process().send_signal(GetParam().signal_number);  // a second one changes nothing
    const auto status = daemon.process().wait_for_exit(30s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << daemon.process().output_text();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(daemon.process().wait_for_output("QIVA Service stopped", 0s));
}

// SIGINT, SIGTRAP and SIGABRT must each stop the daemon the same way as SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, DaemonStopSignal,
                         ::testing::Values(Signal_case{"Sigint", SIGINT},
                                           Signal_case{"Sigtrap", SIGTRAP},
                                           Signal_case{"Sigabrt", SIGABRT}),
                         qiva::testing::Case_name());

}  // namespace
