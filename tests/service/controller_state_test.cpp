/*
 * Tests how the service answers state-management requests. A table of request sequences goes
 * through sm_notification_callback, and each confirmation's request number, state and result code
 * is checked, along with the component state that follows. Recording_client keeps every
 * confirmation. Scripted_clock counts the sleeps taken while preparing for shutdown and can run a
 * hook at a chosen sleep instead of waiting. Blocking_tee holds a container download inside the
 * core, so preparing for shutdown sees a running critical task until the test releases it. Each
 * test resets the core's global critical-task block with qiva_block_critical_tasks(0), so a
 * kPrepSD in one test does not refuse containers in the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/qiva_api.h"
#include "platform/com/component_singleton.h"
#include "platform/log/log_capture.h"
#include "service/qiva_service.h"
#include "tee/tee_backend.h"
#include "tests/support/case_name.h"

namespace {

using qiva::service::Qiva_service;

// The daemon's own log set-up, so that its info messages are emitted.
void use_daemon_logging() {
    ara::log::InitLogging("QIVA", "qiva daemon", ara::log::LogLevel::kDebug,
                          ara::log::LogMode::kRemote, "");
}

// Confirmations are appended in call order, so request n is found at index n-1. The component name
// is the one the service logs when it registers.
class Recording_client final : public ara::stm::ComponentClient {
public:
    struct Confirmation {
        unsigned int request;
        std::string state;
        std::uint8_t result;
    };
    // The interface declares this method const, which is why confirmations is mutable.
    void ConfirmComponentState(unsigned int request, const std::string& state,
                               std::uint8_t result) const override {
        confirmations.push_back({request, state, result});
    }
    const std::string& component() const noexcept override { return name; }

    std::string name{"sm_client_qiva_service"};
    mutable std::vector<Confirmation> confirmations;
};

// Counts sleeps and lets a test act at a given sleep instead of waiting.
class Scripted_clock final : public qiva::service::Clock {
public:
    // Never blocks. It counts the call, adds the duration and then runs on_sleep with the new
    // 1-based count. In the wait test, three 100 ms sleeps leave sleeps at 3 and slept at 300 ms.
    void sleep_for(std::chrono::nanoseconds duration) const override {
        ++sleeps;
        slept += duration;
        if (on_sleep) {
            on_sleep(sleeps);
        }
    }
    mutable int sleeps{0};
    mutable std::chrono::nanoseconds slept{0};
    std::function<void(int)> on_sleep;
};

// One request, the result its confirmation must carry and the state expected afterwards. The table
// uses 0 for a change that was made, 1 for a state already held or for kInit, and 2 for names the
// service does not accept (kFoo, kOff).
struct Request_step {
    const char* state;
    std::uint8_t result;
    const char* state_after;
};

struct Sequence_case {
    const char* name;
    std::vector<Request_step> steps;
};

class ControllerStateTable : public ::testing::TestWithParam<Sequence_case> {
protected:
    // The in-process runtime is a fixture member, so it is built before the test body's service
    // and outlives it.
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
};

TEST_P(ControllerStateTable, ConfirmsEachRequestAsTheStateTableSays) {
    Lib_qiva lib;
    Scripted_clock clock;
    Qiva_service service(lib, "1", clock);
    Recording_client client;
    unsigned int request = 0;
    for (const Request_step& step : GetParam().steps) {
        service.sm_notification_callback(client, ++request, step.state);
        // Request numbers rise by one per step, so exactly request confirmations must exist.
        // ASSERT stops the case before back() is read if one was lost or doubled.
        ASSERT_EQ(client.confirmations.size(), request);
        EXPECT_EQ(client.confirmations.back().request, request);
        EXPECT_EQ(client.confirmations.back().state, step.state);
        EXPECT_EQ(client.confirmations.back().result, step.result) << "request " << step.state;
        EXPECT_EQ(service.current_component_state(), step.state_after);
    }
    // No critical task ran, so preparing for shutdown never had to wait.
    EXPECT_EQ(clock.sleeps, 0);
    // Clears the block that any kPrepSD step left in the core.
    qiva_block_critical_tasks(0);
}

// Example from UnknownChangesNothing: kFoo from kInit is refused with 2 and the state stays kInit;
// kOff after kOn is refused the same way and kOn stays.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ControllerStateTable,
    ::testing::Values(
        Sequence_case{"OnFromInit", {{"kOn", 0, "kOn"}, {"kOn", 1, "kOn"}}},
        Sequence_case{"PrepareTwiceThenOn",
                      {{"kOn", 0, "kOn"},
                       {"kPrepSD", 0, "kPrepSD"},
                       {"kPrepSD", 1, "kPrepSD"},
                       {"kOn", 0, "kOn"},
                       {"kPrepSD", 0, "kPrepSD"}}},
        Sequence_case{"PrepareFromInit", {{"kPrepSD", 0, "kPrepSD"}, {"kOn", 0, "kOn"}}},
        Sequence_case{"UnknownChangesNothing",
                      {{"kFoo", 2, "kInit"}, {"kOn", 0, "kOn"}, {"kOff", 2, "kOn"}}},
        Sequence_case{"InitIsNeverRequestable", {{"kInit", 1, "kInit"}, {"kOn", 0, "kOn"}}}),
    qiva::testing::Case_name());

TEST(ControllerStateLog, LogsTheRequestTheChangeAndTheConfirmation) {
    // Daemon logging is set up first, so the info lines below are emitted and captured.
    use_daemon_logging();
    ac::com::runtime::Component_singleton runtime(
        false, "", ac::com::runtime::Transport_setup::in_process_only);
    ara::log::Log_capture capture;
    Lib_qiva lib;
    Scripted_clock clock;
    Qiva_service service(lib, "1", clock);
    Recording_client client;
    service.sm_notification_callback(client, 1, "kPrepSD");
    // The whole log is compared in order: the request, the change, the start and end of shutdown
    // preparation with no wait lines between them, then the confirmation with res=0.
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{
                  "sm_notification_callback: received request for state change: kInit --> kPrepSD",
                  "Performing change of state: kInit --> kPrepSD",
                  "prepare_for_shutdown(): started", "prepare_for_shutdown(): done",
                  "Confirmed changed component state: kPrepSD (with res=0)"}));
    EXPECT_EQ(service.current_phase(), qiva::service::kPhaseShutdownPrepared);
    qiva_block_critical_tasks(0);
}

// A TEE whose session open blocks until the test releases it, so that a container download
// stays inside the core as a running critical task for as long as the test wants.
class Blocking_tee final : public qiva::tee::Backend {
public:
    // State shared between the test thread and the download thread inside open_session. entered
    // says the download reached the TEE, released lets it go on, and opens counts the session
    // attempts.
    struct Gate {
        std::mutex gate_mutex;  // guards entered, released and opens
        std::condition_variable changed;
        bool entered{false};
        bool released{false};
        int opens{0};
    };
    explicit Blocking_tee(Gate& gate) : gate_(gate) {}

    // Marks entry and wakes the waiting test, then blocks until released is set. It then fails
    // with a communication error, so the download ends without a trusted application. Once
    // released is set, later opens return at once.
    TEEC_Result open_session(const TEEC_UUID&, std::uint32_t, TEEC_Operation&, std::uint32_t&,
                             std::uint32_t& origin) override {
        std::unique_lock<std::mutex> lock(gate_.gate_mutex);
        ++gate_.opens;
        gate_.entered = true;
        gate_.changed.notify_all();
        gate_.changed.wait(lock, [&] { return gate_.released; });
        origin = TEEC_ORIGIN_COMMS;
        return TEEC_ERROR_COMMUNICATION;
    }
    void close_session(std::uint32_t) override {}
    TEEC_Result invoke_command(std::uint32_t, std::uint32_t, TEEC_Operation&,
                               std::uint32_t& origin) override {
        origin = TEEC_ORIGIN_COMMS;
        return TEEC_ERROR_COMMUNICATION;
    }

private:
    Gate& gate_;
};

// SetUp and TearDown both clear the core's block, so no test starts or leaves with containers
// refused.
class CriticalTaskWait : public ::testing::Test {
protected:
    void SetUp() override {
        use_daemon_logging();
        qiva_block_critical_tasks(0);
    }
    void TearDown() override {
        // Releasing before joining is required: a download still blocked in open_session could
        // never be joined, and destroying a joinable std::thread terminates the process.
        release();
        qiva_block_critical_tasks(0);
    }

    // Returns only once open_session has been entered, so a critical task is known to be running;
    // the assert checks that the core reports it.
    void start_container_download() {
        download_ = std::thread([] {
            const std::vector<std::uint8_t> container(100, 0);
            libQIVA_HandleDlc(container.data(), static_cast<std::uint32_t>(container.size()));
        });
        std::unique_lock<std::mutex> lock(gate_.gate_mutex);
        gate_.changed.wait(lock, [&] { return gate_.entered; });
        ASSERT_EQ(qiva_isCriticalTaskRunning(), 1u);
    }

    // Lets the download finish and waits until it has left the core.
    void release() {
        {
            // The flag is set under the lock and the notify follows, so a waiter cannot miss it. A
            // second call only sets the flag again, because the join happens only while the thread
            // is joinable.
            std::lock_guard<std::mutex> lock(gate_.gate_mutex);
            gate_.released = true;
        }
        gate_.changed.notify_all();
        if (download_.joinable()) {
            download_.join();
        }
    }

    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    Blocking_tee::Gate gate_;
    // gate_ is declared just before this member, so it exists when the Blocking_tee is built from
    // it.
    qiva::tee::Scoped_backend tee_{std::make_unique<Blocking_tee>(gate_)};
    Lib_qiva lib_;
    Scripted_clock clock_;
    Recording_client client_;
    // Built before any download holds the core lock, as in the daemon.
    Qiva_service service_{lib_, "1", clock_};
    std::thread download_;
};

TEST_F(CriticalTaskWait, WaitsWithAFallingCountUntilTheTaskEnds) {
    ara::log::Log_capture capture;
    start_container_download();
    // Releasing at the third sleep lets the task end, so the next check sees no critical task. The
    // result is 3 sleeps of 100 ms, with counts logged as 100, 99 and 98: the count falls by one
    // per wait.
    clock_.on_sleep = [this](int sleeps) {
        if (sleeps == 3) {
            release();
        }
    };
    service_.sm_notification_callback(client_, 1, "kPrepSD");

    EXPECT_EQ(client_.confirmations.at(0).result, 0);
    EXPECT_EQ(clock_.sleeps, 3);
    EXPECT_EQ(clock_.slept, std::chrono::milliseconds(300));
    for (const char* count : {"count= 100", "count= 99", "count= 98"}) {
        EXPECT_EQ(
            capture.count(std::string("prepare_for_shutdown(): qiva_isCriticalTaskRunning==true ") +
                          count),
            1u);
    }
    EXPECT_FALSE(capture.contains("count= 97"));
    EXPECT_FALSE(capture.contains("timed out"));
}

// With no release, the task outlasts the wait. After 100 sleeps the last logged count is 1 and a
// timeout is logged, yet the request is still confirmed with 0 and the state becomes kPrepSD.
// TearDown then frees the download.
TEST_F(CriticalTaskWait, GivesUpAfterAHundredWaitsAndStillConfirms) {
    ara::log::Log_capture capture;
    start_container_download();
    service_.sm_notification_callback(client_, 1, "kPrepSD");

    EXPECT_EQ(clock_.sleeps, 100);
    const auto texts = capture.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "prepare_for_shutdown(): qiva_isCriticalTaskRunning==true count= 1"),
              texts.end());
    EXPECT_TRUE(capture.contains(
        "prepare_for_shutdown(): timed out during waiting for critical task to finish"));
    EXPECT_EQ(client_.confirmations.at(0).result, 0);
    EXPECT_EQ(service_.current_component_state(), "kPrepSD");
}

TEST_F(CriticalTaskWait, BlockedContainersAreRefusedUntilTheControllerIsOnAgain) {
    // Releasing first means any open_session returns immediately, so nothing below blocks.
    release();  // session opens fail at once from here on
    service_.sm_notification_callback(client_, 1, "kPrepSD");
    const std::uint8_t container[100] = {};
    // After kPrepSD the core refuses a container with QIVA_ERROR_BUSY, and opens staying 0 shows
    // it did so before opening a session.
    EXPECT_EQ(libQIVA_HandleDlc(container, sizeof container), QIVA_ERROR_BUSY);
    EXPECT_EQ(gate_.opens, 0);  // refused before the core touched the TEE

    // Once kOn is confirmed (index 1), a container reaches the TEE again. Its return value is
    // ignored because the TEE fails every session here.
    service_.sm_notification_callback(client_, 2, "kOn");
    EXPECT_EQ(client_.confirmations.at(1).result, 0);
    libQIVA_HandleDlc(container, sizeof container);
    EXPECT_GT(gate_.opens, 0);
}

}  // namespace
