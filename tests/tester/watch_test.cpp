// `watch` and `list` against the services offered in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "interfaces/dem/operation_cycle.h"
#include "tests/tester/tester_fixture.h"
#include "tools/qiva-tester/value_json.h"

namespace qiva::tester::testing {
namespace {

// Upper bound for every wait in these tests, so a hung tester fails a check instead of blocking
// the run.
constexpr auto kWait = std::chrono::seconds(5);

// The tester running on a thread of its own, with output a test can wait for.
class Running_tester {
public:
    // The launch::async policy starts run_tester on its own thread at once. The output streams and
    // stop_ are declared before finished_, so they exist before the thread starts.
    explicit Running_tester(std::vector<std::string> args) {
        finished_ = std::async(std::launch::async, [this, args = std::move(args)] {
            return run_tester(args, {out_stream_, err_stream_, &stop_, nullptr});
        });
    }
    // Setting stop_ and waiting keeps the streams alive until the thread has stopped writing to
    // them, even when a test leaves early.
    ~Running_tester() {
        stop_.store(true);
        // finished_ is no longer valid after exit_code has called get().
        if (finished_.valid()) {
            finished_.wait();
        }
    }
    Running_tester(const Running_tester&) = delete;
    Running_tester& operator=(const Running_tester&) = delete;

    const Shared_text& out() const { return out_; }
    const Shared_text& err() const { return err_; }
    void stop() { stop_.store(true); }
    // The exit code; -1 when the tester has not ended within the wait.
    int exit_code() {
        // get() may be called only once; after it, finished_ is invalid and the destructor skips
        // its wait.
        return finished_.wait_for(kWait) == std::future_status::ready ? finished_.get() : -1;
    }

private:
    Shared_text out_;
    Shared_text err_;
    std::ostream out_stream_{&out_};
    std::ostream err_stream_{&err_};
    std::atomic<bool> stop_{false};
    std::future<int> finished_;
};

TEST_F(Offered_services, WatchPrintsApplicationEventsUpToTheCount) {
    Running_tester tester({"watch", "--json", "--count", "2"});
    // Events are sent only after the watching line appears, so none are sent before the tester
    // starts watching.
    ASSERT_TRUE(tester.err().wait_for("Ctrl-C stops\n", kWait)) << tester.err().text();
    EXPECT_EQ(tester.err().text(),
              "qiva-tester: watching ApplServices:1 KeyTypeUpdatedBeforeCall, ApplServices:1 "
              "KeyTypeUpdatedAfterCall; Ctrl-C stops\n");

    const std::string before =
        R"({"service":"qiva::interfaces::applservices::ApplServices","instance":"1","event":"KeyTypeUpdatedBeforeCall","sample":[257,515]})"
        "\n";
    const std::string after =
        R"({"service":"qiva::interfaces::applservices::ApplServices","instance":"1","event":"KeyTypeUpdatedAfterCall","sample":[768]})"
        "\n";
    // The JSON sample prints the ids in decimal: 0x0101 and 0x0203 appear as 257 and 515.
    appl_->KeyTypeUpdatedBeforeCall.send({0x0101, 0x0203});
    ASSERT_TRUE(tester.out().wait_for(before, kWait));
    appl_->KeyTypeUpdatedAfterCall.send({0x0300});
    // With --count 2, the tester ends right after the second event, so this wait returns 0.
    EXPECT_EQ(tester.exit_code(), 0);
    EXPECT_EQ(tester.out().text(), before + after);
    // Further samples are not printed once the count is reached.
    appl_->KeyTypeUpdatedAfterCall.send({0x0301});
    EXPECT_EQ(tester.out().text(), before + after);
}

TEST_F(Offered_services, WatchWithMonitorsPrintsMonitorActions) {
    Running_tester tester({"watch", "--monitors", "--count", "1"});
    ASSERT_TRUE(tester.err().wait_for("Ctrl-C stops\n", kWait)) << tester.err().text();
    EXPECT_NE(tester.err().text().find("DiagnosticMonitor:8466692 MonitorAction;"),
              std::string::npos);
    monitors_[2]->MonitorAction.Send(ac::dm::types::MonitorActionType::kFailed);
    EXPECT_EQ(tester.exit_code(), 0);
    EXPECT_EQ(tester.out().text(), "DiagnosticMonitor:8466691 MonitorAction: 1\n");
}

TEST_F(Offered_services, WatchEndsByDurationOrStop) {
    // Fewer events than counted within the duration: no answer.
    Running_tester short_watch({"watch", "--count", "1", "--duration", "0.2"});
    // Exit code 3, with "0 of 1 events" on stderr, when the duration ends before the count is
    // reached.
    EXPECT_EQ(short_watch.exit_code(), 3);
    EXPECT_NE(short_watch.err().text().find("qiva-tester: 0 of 1 events within 0.2 s\n"),
              std::string::npos)
        << short_watch.err().text();

    // A duration alone, or a stop request, ends the watch as asked.
    EXPECT_EQ(Running_tester({"watch", "--duration", "0.2"}).exit_code(), 0);
    Running_tester stopped({"watch", "--count", "5"});
    ASSERT_TRUE(stopped.err().wait_for("Ctrl-C stops\n", kWait));
    // The tester sees the flag and ends with 0, having printed nothing.
    stopped.stop();
    EXPECT_EQ(stopped.exit_code(), 0);
    EXPECT_EQ(stopped.out().text(), "");
}

TEST_F(Offered_services, ListPrintsEveryOfferedInstance) {
    const Run_result json = run({"list", "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const Json list = Json::parse(json.out);
    // 17 entries: the thirteen services the fixture offers plus four monitors. Index 0 is a
    // routine service and index 13 a monitor, so services are listed before monitors.
    ASSERT_EQ(list["services"].size(), 17U) << json.out;
    EXPECT_EQ(
        list["services"][0].dump(),
        R"({"service":"zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer","instance":"1","endpoint":"local"})");
    EXPECT_EQ(
        list["services"][13].dump(),
        R"({"service":"ac::dm::dem::DiagnosticMonitor","instance":"8466689","endpoint":"local"})");

    // A peer's service is shown when seen; one of the daemon's that is missing is not, and the
    // list is complete only when the time-out ends.
    ac::dm::dem::skeleton::OperationCycleSkeleton cycle(
        "0", ac::com::cpp_binding::Method_call_processing_mode::parallel);
    cycle.State.Update(ac::dm::types::OperationCycleStateType::kStarted);
    cycle.OfferService();
    appl_->StopOfferService();
    // Without --json, each instance is one line: service, instance and endpoint separated by
    // spaces. ApplServices was withdrawn just before, so it must be absent.
    const Run_result human = run({"list", "--timeout", "0.2"});
    EXPECT_EQ(human.exit_code, 0);
    EXPECT_NE(human.out.find("qiva::interfaces::typeidaccess::TypeIdAccess 1 local\n"),
              std::string::npos);
    EXPECT_NE(human.out.find("ac::dm::dem::DiagnosticMonitor 8466692 local\n"
                             "ac::dm::dem::OperationCycle 0 local\n"),
              std::string::npos)
        << human.out;
    EXPECT_EQ(human.out.find("ApplServices"), std::string::npos) << human.out;
}

}  // namespace
}  // namespace qiva::tester::testing
