// Diagnostic-event reporting: the operation-cycle wait on a scripted clock, and the running
// controller's reports reaching the four monitors, with the diagnostic event manager's side
// (operation cycle and monitor subscribers) played by the test in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binding/skeleton_field.h"
#include "interfaces/dem/operation_cycle.h"
#include "platform/com/component_singleton.h"
#include "platform/com/service_consumer.h"
#include "platform/log/com_logger.h"
#include "platform/log/log_capture.h"
#include "platform/stm/component_client.h"
#include "service/qiva_service.h"
#include "service/stop_signal.h"
#include "tee/in_process_backend.h"
#include "tee/tee_backend.h"
#include "tests/service/peer_sides.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using ac::dm::types::OperationCycleStateType;
using qiva::service::handle_dem_event_callback;
using qiva::service::testing::Monitor_recorder;
using qiva::service::testing::Scripted_clock;
using Cycle_skeleton = ac::dm::dem::skeleton::OperationCycleSkeleton;

constexpr auto kStarted = OperationCycleStateType::kStarted;
constexpr auto kStopped = OperationCycleStateType::kStopped;
// The two error texts tell which part of the wait gave up: finding the cycle proxy, or reading its
// state as started.
constexpr const char* kFindFailure = "Failed to find OperationCycleProxy";
constexpr const char* kStateFailure = "Failed to get OperationCycleProxy State";

void use_daemon_logging() {
    ara::log::InitLogging("QIVA", "qiva daemon", ara::log::LogLevel::kDebug,
                          ara::log::LogMode::kRemote, "");
}

// Keeps records of one level but drops those from context "COM", so communication-layer logging
// never enters the comparisons.
std::vector<std::string> lines_at(const ara::log::Log_capture& capture, ara::log::LogLevel level) {
    std::vector<std::string> lines;
    for (const ara::log::Record& record : capture.records()) {
        if (record.level == level && record.context_id != "COM") {
            lines.push_back(record.text);
        }
    }
    return lines;
}

std::vector<std::string> lines_starting(const ara::log::Log_capture& capture,
                                        const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& text : capture.texts()) {
        // rfind with position 0 can only match at the start, so this is a starts-with test.
        if (text.rfind(prefix, 0) == 0) {
            lines.push_back(text);
        }
    }
    return lines;
}

struct Wait_case {
    const char* name;
    bool offered;  // the cycle is there from the start
    OperationCycleStateType state;
    int offer_at_sleep;  // 0: never
    int start_at_sleep;  // 0: never
    int stop_at_sleep;   // 0: never; -1: before the wait
    // Number of clock sleeps the wait must take; errors lists the error lines it must log, in
    // order.
    int sleeps;
    std::vector<std::string> errors;
};

class OperationCycleWait : public ::testing::TestWithParam<Wait_case> {
protected:
    // stop_requested is a process-wide flag, so it is cleared both on entry and on exit to keep
    // cases independent. cycle_ is already built here and gets the row's first state.
    OperationCycleWait() {
        use_daemon_logging();
        qiva::service::stop_requested = 0;
        cycle_.State.Update(GetParam().state);
    }
    ~OperationCycleWait() override { qiva::service::stop_requested = 0; }

    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    Cycle_skeleton cycle_{"0", ac::com::cpp_binding::Method_call_processing_mode::sequential};
    Lib_qiva lib_;
    // Built with 200 ms, the interval between the wait's tries.
    Scripted_clock clock_{std::chrono::milliseconds(200)};
    qiva::service::Qiva_service service_{lib_, "1", clock_};
};

// 20 finds 200 ms apart, then 20 more state reads 200 ms apart; a stop signal ends either
// part after the sleep in which it came.
TEST_P(OperationCycleWait, EndsAsTheScriptSays) {
    const Wait_case& row = GetParam();
    if (row.offered) {
        cycle_.OfferService();
    }
    clock_.on_sleep = [&](int sleep) {
        if (sleep == row.offer_at_sleep) {
            cycle_.OfferService();
        }
        if (sleep == row.start_at_sleep) {
            cycle_.State.Update(kStarted);
        }
        if (sleep == row.stop_at_sleep) {
            qiva::service::stop_requested = 1;
        }
    };
    // A row value of -1 sets the flag before the wait starts. StopBeforeTheWait then takes 0
    // sleeps and logs only the find failure.
    qiva::service::stop_requested = row.stop_at_sleep == -1 ? 1 : 0;
    ara::log::Log_capture capture;

    service_.wait_for_operation_cycle();

    EXPECT_EQ(clock_.sleeps(), row.sleeps);
    EXPECT_EQ(lines_at(capture, ara::log::LogLevel::kError), row.errors);
}

// Worked rows: OfferedLate is found on the try after sleep 5, so 5 sleeps and no error.
// NeverStarts is found at once, so its 20 sleeps are all state reads, ending in kStateFailure.
// StopWhileFinding ends after sleep 3 with kFindFailure.
INSTANTIATE_TEST_SUITE_P(
    Scripts, OperationCycleWait,
    ::testing::Values(
        Wait_case{"StartedAtOnce", true, kStarted, 0, 0, 0, 0, {}},
        Wait_case{"NeverOffered", false, kStarted, 0, 0, 0, 20, {kFindFailure}},
        Wait_case{"OfferedLate", false, kStarted, 5, 0, 0, 5, {}},
        Wait_case{"StartsAfterThreeReads", true, kStopped, 0, 3, 0, 3, {}},
        Wait_case{"NeverStarts", true, kStopped, 0, 0, 0, 20, {kStateFailure}},
        Wait_case{"StopBeforeTheWait", true, kStarted, 0, 0, -1, 0, {kFindFailure}},
        Wait_case{"StopWhileFinding", false, kStarted, 0, 0, 3, 3, {kFindFailure}},
        Wait_case{"StopWhileWaitingForTheState", true, kStopped, 0, 0, 2, 2, {kStateFailure}}),
    qiva::testing::Case_name());

// The controller running as in the daemon, over the in-process trusted application; the test
// plays the diagnostic event manager.
class ReportingController : public ::testing::Test {
protected:
    // Points the platform at a temporary store: the state-management socket lives inside it, and
    // the file-system root makes the core find the identification file below data/target/zt_ids.
    ReportingController() {
        use_daemon_logging();
        ::setenv("QIVA_PLATFORM_STM_SOCKET", store_.file("stm.sock").c_str(), 1);
        // The identification file is there, as on the target.
        ::setenv("QIVA_PLATFORM_FS_ROOT", store_.path().c_str(), 1);
        EXPECT_EQ(std::system(("mkdir -p " + store_.path() + "/data/target/zt_ids").c_str()), 0);
        std::ofstream(store_.file("data/target/zt_ids/pexor_string.bin"))
            << "QIVAPEXOR0123456789ABCD";
        qiva::service::stop_requested = 0;
    }
    ~ReportingController() override {
        // Stopping first joins the run thread while the service and the other members it uses
        // still exist.
        stop();
        ::unsetenv("QIVA_PLATFORM_FS_ROOT");
    }

    void start() {
        // service_.run() runs on its own thread. The test waits up to 30 s for the registration
        // line before sending reports.
        runner_ = std::thread([this] { service_.run(); });
        ASSERT_TRUE(capture_.wait_for(
            "Callback with state notification library defined (sm_client_qiva_service)", 30s));
    }
    void stop() {
        // run() ends once this global flag is set; after the join, the flag is cleared for the
        // next test.
        qiva::service::stop_requested = 1;
        if (runner_.joinable()) {
            runner_.join();
        }
        qiva::service::stop_requested = 0;
    }

    // The store is the first member, so its paths exist for tee_ and for the environment set in
    // the constructor.
    qiva::testing::Temp_dir store_ = qiva::testing::Temp_dir::in_memory();
    qiva::tee::Scoped_backend tee_{qiva::tee::make_in_process_backend(store_.file("ta"))};
    ara::log::Log_capture capture_;
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    Cycle_skeleton cycle_{"0", ac::com::cpp_binding::Method_call_processing_mode::sequential};
    Monitor_recorder monitors_;
    Lib_qiva lib_;
    qiva::service::Qiva_service service_{lib_, "1"};
    std::thread runner_;
};

// The core reports "no container accepted" while it starts; that report, and one made before
// the cycle started, go out once the cycle's state is 0 and ahead of any later report.
TEST_F(ReportingController, StartUpReportsWaitForTheCycleAndGoFirst) {
    // With the cycle stopped, the reports 2/1 and 4/1 stay queued, so there are no DTC lines and
    // no unknown-id error yet.
    cycle_.State.Update(kStopped);
    cycle_.OfferService();
    start();
    handle_dem_event_callback(&service_, 2, 1);
    handle_dem_event_callback(&service_, 4, 1);
    EXPECT_TRUE(lines_starting(capture_, "QIVA DTC").empty());
    EXPECT_FALSE(capture_.contains("Unknown eventId"));

    cycle_.State.Update(kStarted);
    // Once the cycle starts, the queue is sent in order: the start-up report on 8466690, then
    // index 2 on 8466691, then index 4 refused as unknown. The wait on that last line makes the
    // 1/0 report come after the queue.
    ASSERT_TRUE(capture_.wait_for("send_dem_event_error: Unknown eventId: 4, event status 1", 10s));
    handle_dem_event_callback(&service_, 1, 0);

    // 8466690 therefore gets status 1 from start-up and then 0; 8466691 gets only the queued 1.
    EXPECT_EQ(monitors_.wait_for("8466690", 2), (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(monitors_.wait_for("8466691", 1), std::vector<std::uint8_t>{1});
    EXPECT_EQ(lines_starting(capture_, "QIVA DTC"),
              (std::vector<std::string>{"QIVA DTC 8466690 event status 1",
                                        "QIVA DTC 8466691 event status 1",
                                        "QIVA DTC 8466690 event status 0"}));
}

struct Report_case {
    const char* name;
    std::uint32_t index;
    std::uint8_t status;
    // An empty monitor marks a report that must be refused and logged instead of sent.
    const char* monitor;  // empty: nothing is sent
    const char* logged;
};

TEST_F(ReportingController, EachReportGoesToItsMonitorOrIsRefused) {
    cycle_.State.Update(kStarted);
    cycle_.OfferService();
    start();
    // With the cycle already started, the start-up report reaches 8466690 at once. Waiting for it
    // fixes the base the per-row counts start from.
    ASSERT_EQ(monitors_.wait_for("8466690", 1), std::vector<std::uint8_t>{1});

    // Indexes 0 to 3 map to monitors 8466692, 8466690, 8466691 and 8466689. Status 2 is rejected
    // as invalid, and index 4 is unknown.
    const Report_case cases[] = {
        {"KeyMissing", 0, 1, "8466692", "QIVA DTC 8466692 event status 1"},
        {"NeverTrainedCleared", 1, 0, "8466690", "QIVA DTC 8466690 event status 0"},
        {"VerificationFailed", 2, 1, "8466691", "QIVA DTC 8466691 event status 1"},
        {"VinMismatch", 3, 1, "8466689", "QIVA DTC 8466689 event status 1"},
        {"StatusTwo", 3, 2, "", "Qiva_service::handle_dem_event_callback: Invalid eventStatus: 2"},
        {"UnknownIndex", 4, 0, "", "send_dem_event_error: Unknown eventId: 4, event status 0"},
    };
    for (const Report_case& row : cases) {
        SCOPED_TRACE(row.name);
        // Counts are taken before each call. A sent report must add exactly one action, carrying
        // the row's status, to its monitor. A refused one must leave the number of DTC lines
        // unchanged.
        const std::size_t sent_before = lines_starting(capture_, "QIVA DTC").size();
        const std::size_t on_monitor = *row.monitor ? monitors_.actions(row.monitor).size() : 0;
        handle_dem_event_callback(&service_, row.index, row.status);
        EXPECT_TRUE(capture_.contains(row.logged));
        if (*row.monitor) {
            EXPECT_EQ(monitors_.wait_for(row.monitor, on_monitor + 1).back(), row.status);
        } else {
            EXPECT_EQ(lines_starting(capture_, "QIVA DTC").size(), sent_before);
        }
    }

    // The monitors' one method completes at once, whatever the reason.
    ac::com::Service_consumer monitor("ac::dm::dem::DiagnosticMonitor", "8466689");
    // Calls method 0 on monitor 8466689 directly with payload 0x7F; it must answer code 0 with an
    // empty payload.
    auto reply = monitor.call(0, {0x7F});
    ASSERT_TRUE(reply.wait_for(10s));
    const ac::com::Method_reply answer = reply.get();
    EXPECT_EQ(answer.return_code, 0);
    EXPECT_TRUE(answer.payload.empty());
}

// A cycle whose getter answers with an error: the start-up thread ends, reports stay queued.
class Failing_cycle : public ara::com::internal::skeleton::Skeleton<ac::dm::dem::OperationCycle> {
public:
    using Value = ac::com::cpp_binding::skeleton::Field_value<OperationCycleStateType>;
    // Getter 0 always returns a future holding an application error with code 5, which the
    // start-up thread logs as its error before ending.
    Failing_cycle()
        : Skeleton("0", ac::com::cpp_binding::Method_call_processing_mode::sequential,
                   {ac::com::cpp_binding::skeleton::field_getter<OperationCycleStateType>(0, [] {
                       return eb::com::make_exceptional_future<Value>(std::make_exception_ptr(
                           ac::com::cpp_binding::Basic_application_error<>(5, "refused")));
                   })}) {}
    ~Failing_cycle() override { StopOfferService(); }
};

TEST_F(ReportingController, AGetterErrorEndsTheStartUpAndLaterReportsStayQueued) {
    Failing_cycle failing;
    failing.OfferService();
    start();
    ASSERT_TRUE(capture_.wait_for(
        "std::exception: ac::dm::dem::OperationCycle answered method 0 with return code 5", 10s));
    // The report comes after the start-up thread has ended, so it is never sent, not even during
    // stop; the service still logs its stop line.
    handle_dem_event_callback(&service_, 2, 1);
    stop();
    EXPECT_TRUE(lines_starting(capture_, "QIVA DTC").empty());
    EXPECT_TRUE(capture_.contains("QIVA Service stopped"));
}

// A second daemon (or anything else holding the state-management socket): one error line,
// then the same orderly stop as on a signal, while the start-up thread still waits.
TEST_F(ReportingController, AStateManagementFailureStopsInOrderWithOneErrorLine) {
    // The holder takes the state-management registration first, so the service's own attempt fails
    // and run() stops without a signal.
    auto holder = ara::stm::createComponentClient(
        "other", [](const ara::stm::ComponentClient&, unsigned int, const std::string&) {});
    // The COM logger is raised to info to capture the Offer_service and Stop_offer_service
    // records, then lowered to warn again after run().
    ac::com::cpp_binding::logger().set_level(ara::log::LogLevel::kInfo);

    service_.run();  // returns by itself; no stop signal comes

    ac::com::cpp_binding::logger().set_level(ara::log::LogLevel::kWarn);
    const auto errors = lines_at(capture_, ara::log::LogLevel::kError);
    ASSERT_EQ(errors.size(), 1U) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("std::", 0), 0U) << errors[0];
    const auto texts = capture_.texts();
    const auto at = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    EXPECT_LT(at(errors[0]), at("QIVA service stopping"));
    EXPECT_LT(at("QIVA service stopping"), at("QIVA Service stopped"));
    // Equal counts of 17 show that every offered service was withdrawn again, and no
    // DiagnosticMonitor can be found afterwards.
    EXPECT_EQ(capture_.count("\"1_id\":\"Offer_service\""), 17U);
    EXPECT_EQ(capture_.count("\"1_id\":\"Stop_offer_service\""), 17U);
    EXPECT_TRUE(ac::com::Service_consumer::find("ac::dm::dem::DiagnosticMonitor").empty());
}

}  // namespace
