// The two peer simulators: their command lines and stop signal as programs, and their services
// in-process, met by the daemon's side of the same interfaces.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/codec.h"
#include "interfaces/dem/diagnostic_monitor_impl.h"
#include "interfaces/dem/operation_cycle.h"
#include "interfaces/immobilizer/immobilizer.h"
#include "platform/com/component_singleton.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tools/qiva-sim-dem/dem_simulator.h"
#include "tools/qiva-sim-immobilizer/immobilizer_simulator.h"

namespace {

using namespace std::chrono_literals;
using qiva::testing::built_program;
using Bytes = std::vector<std::uint8_t>;

// Paths relative to the build tree; built_program turns them into the built executables.
constexpr const char* kImmobilizer = "tools/qiva-sim-immobilizer/qiva-sim-immobilizer";
constexpr const char* kDem = "tools/qiva-sim-dem/qiva-sim-dem";

// One command-line row: arguments follow the program, exit_code is the expected status, and output
// must be a prefix of what is printed.
struct Command_case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    int exit_code;
    const char* output;  // the start of what it prints
};

class SimulatorCommandLine : public ::testing::TestWithParam<Command_case> {};

TEST_P(SimulatorCommandLine, AnswersHelpAndRefusesBadUsageWithOneLine) {
    std::vector<std::string> argv{built_program(GetParam().program)};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const qiva::testing::Run_result result = qiva::testing::run_program(argv);
    EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.output;
    // rfind starting at position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(result.output.rfind(GetParam().output, 0), 0U) << result.output;
    // A refusal must be exactly one line: its first newline has to be the last character.
    if (GetParam().exit_code != 0) {
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SimulatorCommandLine,
    ::testing::Values(
        Command_case{"ImmobilizerHelp",
                     kImmobilizer,
                     {"--help"},
                     0,
                     "usage: qiva-sim-immobilizer [--instance ID] VIN\n"},
        Command_case{
            "ImmobilizerWithoutVin", kImmobilizer, {}, 2, "qiva-sim-immobilizer: a VIN is needed"},
        Command_case{"ImmobilizerTwoVins",
                     kImmobilizer,
                     {"A", "B"},
                     2,
                     "qiva-sim-immobilizer: only one VIN"},
        Command_case{"ImmobilizerUnknownOption",
                     kImmobilizer,
                     {"--vin", "A"},
                     2,
                     "qiva-sim-immobilizer: unknown option '--vin'"},
        Command_case{"ImmobilizerInstanceWithoutValue",
                     kImmobilizer,
                     {"A", "--instance"},
                     2,
                     "qiva-sim-immobilizer: option --instance needs a value"},
        Command_case{"DemHelp",
                     kDem,
                     {"--help"},
                     0,
                     "usage: qiva-sim-dem [--start-after SECONDS] [--json]\n"},
        Command_case{"DemNegativeStart",
                     kDem,
                     {"--start-after", "-1"},
                     2,
                     "qiva-sim-dem: --start-after needs a number of seconds"},
        Command_case{"DemTextStart",
                     kDem,
                     {"--start-after", "2s"},
                     2,
                     "qiva-sim-dem: --start-after needs a number of seconds"},
        Command_case{"DemStartWithoutValue",
                     kDem,
                     {"--start-after"},
                     2,
                     "qiva-sim-dem: option --start-after needs a value"},
        Command_case{
            "DemUnknownArgument", kDem, {"now"}, 2, "qiva-sim-dem: unknown argument 'now'"}),
    qiva::testing::Case_name());

struct Serving_case {
    const char* name;
    std::vector<std::string> argv;
    const char* ready;
};

class SimulatorStop : public ::testing::TestWithParam<Serving_case> {};

// Each serving program is started, waited on until it prints its ready line, then stopped with
// SIGTERM, and it must end by itself with status 0.
TEST_P(SimulatorStop, ServesUntilSigtermAndExitsWithZero) {
    std::vector<std::string> argv = GetParam().argv;
    // argv[0] holds the build-relative name from the row and is replaced by the built program's
    // path.
    argv[0] = built_program(argv[0]);
    // Their own port, so that they never meet a network transport's other users.
    qiva::testing::Child_process process(argv, {{"QIVA_PLATFORM_SOMEIP_PORT", "0"}});
    // Up to 30 seconds for the ready line; the output is printed on failure to show how far
    // start-up got.
    ASSERT_TRUE(process.wait_for_output(GetParam().ready, 30s)) << process.output_text();
    process.send_signal(SIGTERM);
    const auto status = process.wait_for_exit(30s);
    ASSERT_TRUE(status);
    // WIFEXITED must hold before WEXITSTATUS means anything; a process killed by the signal fails
    // here instead of reporting a status.
    ASSERT_TRUE(WIFEXITED(*status)) << process.output_text();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << process.output_text();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SimulatorStop,
    ::testing::Values(Serving_case{"Immobilizer",
                                   {kImmobilizer, "WVWZZZ1JZXW000001"},
                                   "qiva-sim-immobilizer: info VIN=WVWZZZ1JZXW000001"},
                      Serving_case{"Dem",
                                   {kDem, "--start-after", "0.5"},
                                   "qiva-sim-dem: offering the operation cycle"}),
    qiva::testing::Case_name());

// Every test here gets a runtime limited to in-process transport, so the simulators' skeletons and
// the test's proxies meet inside this process.
class InProcess : public ::testing::Test {
protected:
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
};

// Every member present and in order, the VIN last with a 4-byte length field: what the
// daemon's decoder expects of a real immobilizer.
TEST_F(InProcess, TheImmobilizerEncodesItsInfoValueAsARealOneDoes) {
    // 27 bytes in all: four 6-byte members and one 3-byte member.
    const Bytes leading_members{0x20, 0, 0, 0, 0, 1,   // member 1: uint32
                                0x20, 0, 0, 0, 0, 0,   // member 2
                                0x20, 0, 0, 0, 0, 0,   // member 3
                                0x00, 0, 1,            // member 4: uint8
                                0x20, 0, 0, 0, 0, 0};  // member 5
    const std::string vin = "WVWZZZ1JZXW000001";
    // 50 is the 27 leading bytes plus member 6's 6-byte header and the 17 VIN characters; 54 adds
    // the 4-byte structure length in front of them.
    Bytes with_vin{0, 0, 0, 54, 0, 0, 0, 50};  // array length, structure length
    with_vin.insert(with_vin.end(), leading_members.begin(), leading_members.end());
    with_vin.insert(with_vin.end(), {0x70, 0, 0, 0, 0, 17});  // member 6, 4-byte length
    with_vin.insert(with_vin.end(), vin.begin(), vin.end());
    // Without a VIN, member 6 is left out entirely: 27 bytes of members, or 31 counting the
    // structure length.
    Bytes without_vin{0, 0, 0, 31, 0, 0, 0, 27};
    without_vin.insert(without_vin.end(), leading_members.begin(), leading_members.end());

    // Each value is encoded with the binding's default settings and must give exactly the bytes
    // built above.
    for (const auto& [value, expected] :
         {std::make_pair(std::optional<std::string>(vin), with_vin),
          std::make_pair(std::optional<std::string>(), without_vin)}) {
        Bytes encoded;
        ac::com::cpp_binding::encode(qiva::tools::immobilizer_info(value), encoded,
                                     ac::com::cpp_binding::default_settings);
        EXPECT_EQ(encoded, expected);
    }
}

TEST_F(InProcess, TheImmobilizerAnswersItsGettersAndPublishesNewValues) {
    qiva::tools::Immobilizer_simulator simulator("1", std::string("WVWZZZ1JZXW000001"));
    // The wildcard lookup must find exactly one instance, the one the simulator already offers.
    const auto handles = zet::services::immobilizer::proxy::ImmobilizerProxy::FindService("*");
    ASSERT_EQ(handles.size(), 1U);
    zet::services::immobilizer::proxy::ImmobilizerProxy proxy(handles.front());
    EXPECT_EQ(proxy.info.Get().get(), qiva::tools::immobilizer_info("WVWZZZ1JZXW000001"));
    // No notification has been sent yet, so the notifications field starts empty.
    EXPECT_TRUE(proxy.notifications.Get().get().empty());
    // Publishing an absent VIN must replace the value the getter returns.
    simulator.publish(std::nullopt);
    EXPECT_EQ(proxy.info.Get().get(), qiva::tools::immobilizer_info(std::nullopt));
}

// Collects the printed lines.
class Printed {
public:
    // Appends under the lock and wakes any waiter, which then re-checks the count.
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(printed_mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    // Waits up to 10 seconds for at least count lines and returns a copy of all lines so far,
    // possibly fewer, so a missing line fails the comparison instead of hanging the test.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(printed_mutex_);
        changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count; });
        return lines_;
    }

private:
    std::mutex printed_mutex_;  // guards lines_
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The cycle starts only when it is due and all four monitors are subscribed; the daemon's
// monitor actions are printed as they come.
TEST_F(InProcess, TheDemStartsTheCycleOnceDueAndSubscribedAndPrintsActions) {
    Printed printed;
    // The line callback may run while the test thread waits, hence Printed's lock; with false the
    // lines arrive in the plain form checked below, while action_line with true gives the JSON
    // form.
    qiva::tools::Dem_simulator simulator([&](const std::string& line) { printed.add(line); },
                                         false);
    const auto handles = ac::dm::dem::proxy::OperationCycleProxy::FindService("0");
    ASSERT_EQ(handles.size(), 1U);
    ac::dm::dem::proxy::OperationCycleProxy cycle(handles.front());
    const auto now = std::chrono::steady_clock::now();
    // The first argument is the current time and the second is when the cycle is due, as the calls
    // below show; with no subscribed monitor the cycle must not start even when it is due.
    EXPECT_FALSE(simulator.start_cycle_if_due(now, now));  // no monitor yet
    EXPECT_EQ(cycle.State.Get().get(), ac::dm::types::OperationCycleStateType::kStopped);

    std::vector<std::unique_ptr<ac::dm::dem::DiagnosticMonitorSkeleton_impl>> monitors;
    // The four monitor instances the simulator waits for, each offered with parallel method-call
    // processing.
    for (const char* instance : {"8466690", "8466691", "8466689", "8466692"}) {
        monitors.push_back(std::make_unique<ac::dm::dem::DiagnosticMonitorSkeleton_impl>(
            instance, ac::com::cpp_binding::Method_call_processing_mode::parallel));
        monitors.back()->OfferService();
    }
    // Polls every 5 ms, at most 2000 times, so the subscriptions get about 10 seconds to arrive.
    for (int i = 0; i < 2000 && simulator.subscribed_monitors() < 4; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(simulator.subscribed_monitors(), 4U);
    EXPECT_FALSE(simulator.start_cycle_if_due(now, now + 1s));  // not yet due
    // Once the current time reaches the due time, the cycle starts and the State field reads
    // started.
    EXPECT_TRUE(simulator.start_cycle_if_due(now + 1s, now + 1s));
    EXPECT_EQ(cycle.State.Get().get(), ac::dm::types::OperationCycleStateType::kStarted);

    // A failed and then a passed action from the first monitor are printed as its instance with 1,
    // then with 0, in the order sent.
    monitors[0]->MonitorAction.Send(ac::dm::types::MonitorActionType::kFailed);
    monitors[0]->MonitorAction.Send(ac::dm::types::MonitorActionType::kPassed);
    EXPECT_EQ(printed.wait_for(2), (std::vector<std::string>{"8466690 1", "8466690 0"}));
    // The JSON form puts the action code and the instance into one object.
    EXPECT_EQ(qiva::tools::Dem_simulator::action_line("8466692", 1, true),
              R"({"action":1,"instance":"8466692"})");
}

}  // namespace
