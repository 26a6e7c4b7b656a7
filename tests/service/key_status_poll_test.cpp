// The controller's key-status poll against a trusted application whose key-status answers are
// scripted; everything else is the in-process simulated trusted application.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/qiva_api.h"
#include "platform/com/component_singleton.h"
#include "platform/com/service_consumer.h"
#include "platform/log/com_logger.h"
#include "platform/log/log_capture.h"
#include "platform/phm/phm.h"
#include "service/qiva_service.h"
#include "service/stop_signal.h"
#include "tee/in_process_backend.h"
#include "tee/ta_protocol.h"
#include "tee/tee_backend.h"
#include "tests/service/forwarding_tee.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Only this command is answered from the script; Scripted_tee forwards every other command to the
// real backend.
constexpr std::uint32_t kKeyStatusQuery = qiva::tee::protocol::command::kKeyStatus;

// What the trusted application answers to key-status queries, and how often it was asked.
struct Key_status_script {
    std::mutex script_mutex;  // guards every member below
    // Starts at 1; set_data replaces it, and a counter different from the last one taken is what
    // makes the service fetch the data.
    std::uint32_t counter{1};
    Bytes data;
    std::uint32_t stat_count{0};
    std::uint32_t stat_time{0};
    bool fail_data_query{false};
    bool length_query_succeeds{false};  // answers 0 instead of the short-buffer code
    // Counted on every key-status query; reset_counts zeroes them between steps of a test.
    int length_queries{0};
    int data_queries{0};
};

class Scripted_tee final : public qiva::service::testing::Forwarding_tee {
public:
    Scripted_tee(std::unique_ptr<qiva::tee::Backend> real, Key_status_script& script)
        : Forwarding_tee(std::move(real)), script_(script) {}

    // A null buffer makes the call a length query, a non-null buffer a data query. For example,
    // two records make 8 bytes: a length query gets params[0].b = 8 and TEEC_ERROR_SHORT_BUFFER,
    // and a data query with an 8-byte buffer gets the copy and size 8.
    TEEC_Result invoke_command(std::uint32_t id, std::uint32_t command, TEEC_Operation& op,
                               std::uint32_t& origin) override {
        if (command != kKeyStatusQuery) {
            return Forwarding_tee::invoke_command(id, command, op, origin);
        }
        // Held for the whole answer, so a test changing the script cannot change counter and data
        // halfway through it.
        std::lock_guard<std::mutex> lock(script_.script_mutex);
        const auto length = static_cast<std::uint32_t>(script_.data.size());
        // Written on every path, errors included, so even a length query hands back the counter
        // and the statistics.
        op.params[0].value = {script_.counter, length};
        op.params[3].value = {script_.stat_count, script_.stat_time};
        TEEC_TempMemoryReference& buffer = op.params[1].tmpref;
        if (buffer.buffer == nullptr) {
            ++script_.length_queries;
            // With no data there is nothing to fetch, so success is the expected answer; with
            // data, success only comes from the length_query_succeeds flag.
            return script_.length_query_succeeds || length == 0 ? TEEC_SUCCESS
                                                                : TEEC_ERROR_SHORT_BUFFER;
        }
        ++script_.data_queries;
        if (script_.fail_data_query) {
            return TEEC_ERROR_GENERIC;
        }
        // Reports the size it needs and copies nothing, as a short buffer would.
        if (buffer.size < length) {
            buffer.size = length;
            return TEEC_ERROR_SHORT_BUFFER;
        }
        std::memcpy(buffer.buffer, script_.data.data(), length);
        buffer.size = length;
        return TEEC_SUCCESS;
    }

private:
    Key_status_script& script_;
};

// Four bytes: the type id low byte first, then high byte, then the before and after markers. For
// example, record(0x0203, 0, 9) gives {0x03, 0x02, 0, 9}.
Bytes record(std::uint16_t type_id, std::uint8_t before, std::uint8_t after) {
    return {static_cast<std::uint8_t>(type_id), static_cast<std::uint8_t>(type_id >> 8), before,
            after};
}

// Concatenates the parts in the order given.
Bytes records(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Event samples as the subscriber of one event sees them.
class Samples {
public:
    void add(const Bytes& payload) {
        {
            std::lock_guard<std::mutex> lock(samples_mutex_);
            samples_.push_back(payload);
        }
        // Notifies after the lock is released, so a woken waiter can take the lock at once.
        changed_.notify_all();
    }
    // Returns whatever has arrived after up to 5 s, even if it is fewer than count, so a missing
    // sample shows as an exception from at() in the caller rather than a hang.
    std::vector<Bytes> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(samples_mutex_);
        changed_.wait_for(lock, 5s, [&] { return samples_.size() >= count; });
        return samples_;
    }

private:
    std::mutex samples_mutex_;  // guards samples_
    std::condition_variable changed_;
    std::vector<Bytes> samples_;
};

// Clock whose now() advances by a scripted step and whose poll sleeps end the poll loop after
// `polls` of them.
class Poll_clock final : public qiva::service::Clock {
public:
    // Returns the current time and then advances it by step. Two consecutive reads therefore
    // differ by exactly step, which is the poll duration the SlowPollLog cases expect to see
    // logged.
    std::chrono::system_clock::time_point now() const override {
        const auto at = time;
        time += step;
        return at;
    }
    // Only the poll's own one-second sleep counts; the shorter waits of the diagnostic
    // start-up pass at once.
    void sleep_for(std::chrono::nanoseconds duration) const override {
        if (duration < std::chrono::seconds(1)) {
            return;
        }
        // Counts the sleep, then runs the callback with the new count. On the polls-th sleep it
        // sets the global stop flag that ends run().
        ++polls_done;
        if (between_polls) {
            between_polls(polls_done);
        }
        if (polls_done >= polls) {
            qiva::service::stop_requested = 1;
        }
    }
    // Mutable because now() and sleep_for are const overrides.
    mutable std::chrono::system_clock::time_point time{};
    std::chrono::microseconds step{0};
    // One poll by default, so run() makes a single pass.
    int polls{1};
    mutable int polls_done{0};
    std::function<void(int polls_done)> between_polls;
};

class KeyStatusPoll : public ::testing::Test {
protected:
    // qiva_init runs after every member has been built, tee_ included. sent_event_ids depends on
    // the binding's event trace lines reaching the capture.
    KeyStatusPoll() {
        ara::log::InitLogging("QIVA", "qiva daemon", ara::log::LogLevel::kDebug,
                              ara::log::LogMode::kRemote, "");
        ac::com::cpp_binding::logger().set_level(ara::log::LogLevel::kDebug);
        qiva_init();
        appl_services_offered();
        reset_counts();
    }
    ~KeyStatusPoll() override {
        if (appl_offered_) {
            // Only if the fixture's own offer is still standing; run_until_the_clock_stops
            // withdraws it and clears the flag.
            service_.offer_order()[1]->StopOfferService();
        }
        qiva_deinit();
        ac::com::cpp_binding::logger().set_level(ara::log::LogLevel::kWarn);
    }

    void appl_services_offered() {
        service_.offer_order()[1]->OfferService();
        appl_offered_ = true;
        // Event 1 goes to before_ and event 0 to after_; the subscriptions are kept in members for
        // the rest of the test.
        before_subscription_ = client_.subscribe(1, [this](const Bytes& p) { before_.add(p); });
        after_subscription_ = client_.subscribe(0, [this](const Bytes& p) { after_.add(p); });
    }
    // Under the script mutex, which Scripted_tee also holds while it answers.
    void reset_counts() {
        std::lock_guard<std::mutex> lock(script_.script_mutex);
        script_.length_queries = 0;
        script_.data_queries = 0;
    }
    void set_data(std::uint32_t counter, Bytes data) {
        std::lock_guard<std::mutex> lock(script_.script_mutex);
        script_.counter = counter;
        script_.data = std::move(data);
    }
    // The controller's whole run, whose poll loop the clock ends.
    void run_until_the_clock_stops() {
        // Cleared before the run, and again after it, so the stop that the clock requested does
        // not end a later run.
        qiva::service::stop_requested = 0;
        ::setenv("QIVA_PLATFORM_STM_SOCKET", store_.file("stm.sock").c_str(), 1);
        service_.offer_order()[1]->StopOfferService();  // run() offers everything itself
        // Lets the destructor skip a second StopOfferService.
        appl_offered_ = false;
        service_.run();
        qiva::service::stop_requested = 0;
    }
    // Trace lines of event sends, in send order: 1 = before-call event, 0 = after-call event.
    std::vector<int> sent_event_ids() const {
        std::vector<int> ids;
        // Scans the COM texts in capture order, so the result gives the order in which events were
        // sent.
        for (const std::string& text : capture_.texts("COM")) {
            if (text.find("\"1_id\":\"Event_update_tx\",\"2_Event_id\":1") != std::string::npos) {
                ids.push_back(1);
            } else if (text.find("\"1_id\":\"Event_update_tx\",\"2_Event_id\":0") !=
                       std::string::npos) {
                ids.push_back(0);
            }
        }
        return ids;
    }

    // Built before tee_, whose backend lives under its path.
    qiva::testing::Temp_dir store_;
    Key_status_script script_;
    // Scripted_tee keeps a reference to script_, which is declared earlier and so outlives it.
    qiva::tee::Scoped_backend tee_{
        std::make_unique<Scripted_tee>(qiva::tee::make_in_process_backend(store_.path()), script_)};
    ara::log::Log_capture capture_;
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    Lib_qiva lib_;
    // Declared before service_, which is constructed with it.
    Poll_clock clock_;
    qiva::service::Qiva_service service_{lib_, "1", clock_};
    ac::com::Service_consumer client_{"qiva::interfaces::applservices::ApplServices", "1"};
    Samples before_;
    Samples after_;
    // Declared after before_ and after_, so the subscriptions are destroyed first, while the
    // Samples they feed still exist.
    ac::com::Event_subscription before_subscription_;
    ac::com::Event_subscription after_subscription_;
    bool appl_offered_{false};
};

// The first update takes over counter 5; the second sees the same counter after one length query
// and fetches no data.
TEST_F(KeyStatusPoll, AnUnchangedCounterCostsOneLengthQueryAndSendsNothing) {
    set_data(5, records({record(0x10, 0, 0)}));
    ASSERT_TRUE(service_.update_key_status());
    reset_counts();
    capture_.clear();

    EXPECT_TRUE(service_.update_key_status());
    EXPECT_EQ(script_.length_queries, 1);
    EXPECT_EQ(script_.data_queries, 0);
    EXPECT_TRUE(sent_event_ids().empty());
}

// Both ids are new on the first poll. At counter 6 only 0x0101's before marker moves, from 0 to 1,
// so only event 1 is sent. At counter 7 only 0x0203's after marker moves, from 0 to 9, so only
// event 0 is sent.
TEST_F(KeyStatusPoll, SendsOnlyTheEventsWhoseMarkersMovedBeforeListFirst) {
    set_data(5, records({record(0x0101, 0, 0), record(0x0203, 0, 0)}));
    ASSERT_TRUE(service_.update_key_status());
    // First sight of both type ids: both events, before-call first.
    EXPECT_EQ(sent_event_ids(), (std::vector<int>{1, 0}));
    // In each expected sample the fourth prefix byte equals the count of id bytes that follow, and
    // each id appears high byte first: 0x0101, then 0x0203.
    EXPECT_EQ(before_.wait_for(1).at(0), (Bytes{0, 0, 0, 4, 0x01, 0x01, 0x02, 0x03}));
    EXPECT_EQ(after_.wait_for(1).at(0), (Bytes{0, 0, 0, 4, 0x01, 0x01, 0x02, 0x03}));

    capture_.clear();
    set_data(6, records({record(0x0101, 1, 0), record(0x0203, 0, 0)}));
    ASSERT_TRUE(service_.update_key_status());
    EXPECT_EQ(sent_event_ids(), std::vector<int>{1});
    EXPECT_EQ(before_.wait_for(2).at(1), (Bytes{0, 0, 0, 2, 0x01, 0x01}));

    capture_.clear();
    set_data(7, records({record(0x0101, 1, 0), record(0x0203, 0, 9)}));
    ASSERT_TRUE(service_.update_key_status());
    EXPECT_EQ(sent_event_ids(), std::vector<int>{0});
    EXPECT_EQ(after_.wait_for(2).at(1), (Bytes{0, 0, 0, 2, 0x02, 0x03}));
}

// The failed poll leaves counter 5 untaken, so the next poll fetches the data again and still
// treats both events as first sight.
TEST_F(KeyStatusPoll, AFailedDataQueryLeavesMapAndCounterForTheNextPoll) {
    set_data(5, records({record(0x0042, 3, 4)}));
    script_.fail_data_query = true;
    EXPECT_FALSE(service_.update_key_status());
    EXPECT_TRUE(capture_.contains("qiva_get_key_status_and_data failed"));
    EXPECT_TRUE(sent_event_ids().empty());

    script_.fail_data_query = false;
    reset_counts();
    EXPECT_TRUE(service_.update_key_status());
    EXPECT_EQ(script_.data_queries, 1);  // the counter was not taken over by the failed poll
    EXPECT_EQ(sent_event_ids(), (std::vector<int>{1, 0}));
}

// The two trailing bytes are fewer than the four a record needs, so only 0x0077 appears in the
// sample.
TEST_F(KeyStatusPoll, TrailingBytesShorterThanARecordAreIgnored) {
    Bytes data = record(0x0077, 0, 0);
    data.push_back(0x78);
    data.push_back(0x00);
    set_data(5, data);
    EXPECT_TRUE(service_.update_key_status());
    EXPECT_EQ(before_.wait_for(1).at(0), (Bytes{0, 0, 0, 2, 0x00, 0x77}));
}

// With data present, a successful length query yields no length to fetch with, so the poll fails
// before any data query.
TEST_F(KeyStatusPoll, ALengthQueryAnsweringSuccessCountsAsFailure) {
    set_data(5, records({record(0x0042, 3, 4)}));
    script_.length_query_succeeds = true;
    EXPECT_FALSE(service_.update_key_status());
    EXPECT_TRUE(capture_.contains("qiva_get_key_status_and_length failed"));
    EXPECT_EQ(script_.data_queries, 0);
}

// A trusted application that stays away for many polls costs one error line when it goes and
// one line when it answers again, not a line a second.
TEST_F(KeyStatusPoll, ALostTrustedApplicationIsLoggedWhenLostAndWhenBackOnly) {
    set_data(5, records({record(0x10, 0, 0)}));
    const auto away = [this](bool is_away) {
        std::lock_guard<std::mutex> lock(script_.script_mutex);
        script_.length_query_succeeds = is_away;  // an answer without the length: a failure
    };
    // Polls 1 to 4 fail, 5 and 6 answer, 7 and 8 fail again.
    away(true);
    clock_.polls = 8;
    // The callback runs after the done-th sleep and sets the state for poll done + 1. Polls 2 to 4
    // are away (done below 4), polls 5 and 6 answer, and polls 7 and 8 are away (done 6 and up).
    // Poll 1 is away through away(true).
    clock_.between_polls = [&](int done) { away(done < 4 || done >= 6); };
    capture_.clear();
    run_until_the_clock_stops();

    std::map<std::string, int> errors;
    for (const ara::log::Record& record : capture_.records()) {
        if (record.level == ara::log::LogLevel::kError) {
            ++errors[record.text];
        }
    }
    // Two outages give two error lines each. Only the first outage ends before the stop, so there
    // is one recovery line.
    EXPECT_EQ(errors["QIVA service failed to call TEE"], 2);
    EXPECT_EQ(errors["qiva_get_key_status_and_length failed"], 2);
    EXPECT_EQ(capture_.count("QIVA service calls the TEE again after 4 failed polls"), 1U);
    EXPECT_EQ(capture_.count("calls the TEE again"), 1U);
}

struct Slow_poll_case {
    const char* name;
    std::chrono::microseconds duration;
    std::uint32_t count_increment;
    std::uint32_t time_increment;
    const char* logged;  // empty when the poll stays quiet
};

class SlowPollLog : public KeyStatusPoll, public ::testing::WithParamInterface<Slow_poll_case> {};

// One pass of the poll loop: the clock's sleep requests the stop.
TEST_P(SlowPollLog, LogsOnlyPollsThatWereSlowOrBusyAndReportsTheAliveCheckpoint) {
    set_data(5, records({record(0x10, 0, 0)}));
    // A locked core call sees the new counter and runs the update through the key-state
    // callback; the statistics baseline is then 0/0 and the loop's own poll finds no change.
    std::uint16_t training_counter = 0;
    libQIVA_GetTrainingCounter(&training_counter);
    {
        // Set only after the core call has fixed the 0/0 baseline, so the loop's poll sees
        // increments equal to exactly these values.
        std::lock_guard<std::mutex> lock(script_.script_mutex);
        script_.stat_count = GetParam().count_increment;
        script_.stat_time = GetParam().time_increment;
    }
    // The poll's two clock reads differ by this step, which makes it the logged duration.
    clock_.step = GetParam().duration;
    ara::phm::clear_recorded_checkpoints();
    capture_.clear();
    run_until_the_clock_stops();

    const bool logged = capture_.contains("TEE poll duration = ");
    EXPECT_EQ(logged, *GetParam().logged != '\0');
    if (logged) {
        EXPECT_TRUE(capture_.contains(GetParam().logged));
    }
    const auto checkpoints = ara::phm::recorded_checkpoints();
    // One pass of the loop records exactly one checkpoint.
    ASSERT_EQ(checkpoints.size(), 1u);
    EXPECT_EQ(checkpoints[0], (ara::phm::Checkpoint{"qiva-container", 1, 1}));
}

// Quiet stays one below each threshold. Each logging case raises only one of the three values to
// its threshold: 10000us duration, a command count of 10, or 10000us of TEE time. Any one of them
// alone is enough to log.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, SlowPollLog,
    ::testing::Values(
        Slow_poll_case{"Quiet", 9999us, 9, 9999, ""},
        Slow_poll_case{"Slow", 10000us, 0, 0,
                       "TEE poll duration = 10000us; TEE stat increments: count =0, time =0us"},
        Slow_poll_case{"ManyCommands", 9999us, 10, 5,
                       "TEE poll duration = 9999us; TEE stat increments: count =10, time =5us"},
        Slow_poll_case{"LongTeeTime", 0us, 1, 10000,
                       "TEE poll duration = 0us; TEE stat increments: count =1, time =10000us"}),
    qiva::testing::Case_name());

}  // namespace
