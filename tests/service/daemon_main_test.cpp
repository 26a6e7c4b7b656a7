/*
 * Tests the daemon_main entry template, which is given a library type and a controller type, by
 * plugging in a stub controller that throws at a chosen step. Every path must return 0, log at
 * most the one error record the case names, report kRunning then kTerminating to execution
 * management, and leave no runtime singleton behind. A separate test makes runtime creation fail
 * by holding a Component_singleton already. It then expects kTerminating only, and no controller
 * run.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/lib_qiva.h"
#include "platform/exec/application_client.h"
#include "platform/log/log_capture.h"
#include "service/daemon_main.h"
#include "tests/support/case_name.h"

namespace {

using ara::exec::ApplicationState;

// Picks where the stub throws: one of three throws in the constructor, or a throw in run().
enum class Failure { kNone, kConstructSystemError, kConstructException, kConstructUnknown, kRun };

// Stands in for the controller: fails at the step the case names.
template <Failure failure>
class Controller {
public:
    // failure is a template argument, so each instantiation is its own controller type for
    // daemon_main. The expectation checks that daemon_main passes instance id "1".
    Controller(Lib_qiva_interface& /*lib*/, std::string instance_id) {
        EXPECT_EQ(instance_id, "1");
        switch (failure) {
            case Failure::kConstructSystemError:
                throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                        "setup");
            case Failure::kConstructException:
                throw std::runtime_error("no memory for skeleton");
            case Failure::kConstructUnknown:
                // A thrown int is not a std::exception; it is matched by the "Unknown exception
                // happened" row.
                throw 42;
            default:
                break;
        }
    }
    void run() {
        if (failure == Failure::kRun) {
            throw std::logic_error("run broke");
        }
    }
};

struct Main_case {
    const char* name;
    int (*entry)();
    const char* error_logged;  // empty when nothing is logged at error level
};

// The runtime brings its network transport; any free port keeps parallel tests apart.
class DaemonMain : public ::testing::TestWithParam<Main_case> {
protected:
    // Overwrite flag 1 replaces any port already set in the environment.
    void SetUp() override { ::setenv("QIVA_PLATFORM_SOMEIP_PORT", "0", 1); }
};

TEST_P(DaemonMain, LogsOnceReportsTerminatingAndReturnsZero) {
    ara::log::Log_capture capture;
    // Reported states are recorded globally, so they are cleared before the run to compare only
    // this run's reports.
    ara::exec::clear_reported_states();

    EXPECT_EQ(GetParam().entry(), 0);

    std::vector<std::string> errors;
    for (const ara::log::Record& record : capture.records()) {
        if (record.level == ara::log::LogLevel::kError) {
            errors.push_back(record.text);
        }
    }
    // The first character is tested because an empty error_logged means no error record may
    // appear.
    if (*GetParam().error_logged == '\0') {
        EXPECT_TRUE(errors.empty());
    } else {
        // Comparing with a one-element vector also fails the case if the error is logged twice.
        EXPECT_EQ(errors, std::vector<std::string>{GetParam().error_logged});
    }
    EXPECT_EQ(ara::exec::reported_states(),
              (std::vector<ApplicationState>{ApplicationState::kRunning,
                                             ApplicationState::kTerminating}));
    // The runtime object is gone again, so a later start can create a new one.
    EXPECT_FALSE(ac::com::runtime::Component_singleton::exists());
}

// The expected texts show the format: std::system_error is logged with its own prefix and the
// error-code text, any other std::exception (the logic_error from run() too) with "std::exception:
// ", and anything else with a fixed line.
INSTANTIATE_TEST_SUITE_P(
    Paths, DaemonMain,
    ::testing::Values(
        Main_case{"Normal", &qiva::service::daemon_main<Lib_qiva, Controller<Failure::kNone>>, ""},
        Main_case{"SystemError",
                  &qiva::service::daemon_main<Lib_qiva, Controller<Failure::kConstructSystemError>>,
                  "std::system_error: setup: Permission denied"},
        Main_case{"StdException",
                  &qiva::service::daemon_main<Lib_qiva, Controller<Failure::kConstructException>>,
                  "std::exception: no memory for skeleton"},
        Main_case{"UnknownException",
                  &qiva::service::daemon_main<Lib_qiva, Controller<Failure::kConstructUnknown>>,
                  "Unknown exception happened"},
        Main_case{"RunThrows", &qiva::service::daemon_main<Lib_qiva, Controller<Failure::kRun>>,
                  "std::exception: run broke"}),
    qiva::testing::Case_name());

// The kRun stub would log "run broke" if it ever ran; its absence shows that the controller never
// ran once the runtime failed. Only kTerminating is reported, with no kRunning.
TEST(DaemonMainRuntime, ARuntimeThatCannotBeCreatedIsReportedAndNothingElseIsBuilt) {
    ara::log::Log_capture capture;
    ara::exec::clear_reported_states();
    // A runtime that exists already makes the daemon's own construction fail.
    ac::com::runtime::Component_singleton existing(
        false, "", ac::com::runtime::Transport_setup::in_process_only);
    // The extra parentheses keep the template's comma out of the macro arguments.
    EXPECT_EQ((qiva::service::daemon_main<Lib_qiva, Controller<Failure::kRun>>()), 0);
    EXPECT_TRUE(capture.contains("std::exception: Component_singleton"));
    EXPECT_FALSE(capture.contains("run broke"));
    EXPECT_EQ(ara::exec::reported_states(),
              std::vector<ApplicationState>{ApplicationState::kTerminating});
}

}  // namespace
