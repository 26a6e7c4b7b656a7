// The consumer side of the binding over the in-process transport: finding services, a
// proxy's field getter and setter, and the receive-handler rules of its events.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "binding/proxy.h"
#include "binding/proxy_event.h"
#include "binding/proxy_field.h"
#include "binding/skeleton_field.h"
#include "platform/com/com_exceptions.h"
#include "platform/com/component_singleton.h"
#include "platform/com/deadline_guard.h"
#include "platform/log/log_capture.h"
#include "tests/binding/test_skeleton.h"
#include "tests/support/case_name.h"

namespace {

using namespace std::chrono_literals;
using ac::com::cpp_binding::Payload;
using eb::com::runtime::Service_handle_container;
using qiva::test::Com_log_level;
using Ids = std::vector<std::uint16_t>;
namespace binding = ac::com::cpp_binding;

// Bound on every wait in this file, including the ones inside Handler_probe and wait_received.
constexpr auto timeout = 5s;

// Identity shared by Probe_skeleton and Probe_proxy; FindService only matches when both use this
// service id.
struct Probe_interface {
    static constexpr const char* service_id = "qiva::test::Probe";
    static constexpr std::uint32_t port_description = 0x20002;
};

// A field with getter 0, setter 1 and notifier 0, and a plain event 1.
class Probe_skeleton : public ara::com::internal::skeleton::Skeleton<Probe_interface> {
public:
    // Registers the field getter as method 0 and the setter as method 1, each forwarding to the
    // Value member. add_field ties Value to the skeleton, and Update(7) sets the initial value
    // that Get and every new field subscription report.
    explicit Probe_skeleton(std::string instance)
        : Skeleton(
              std::move(instance), qiva::test::Method_call_processing_mode::sequential,
              {binding::skeleton::field_getter<std::uint8_t>(0, [this] { return Value.Get(); }),
               binding::skeleton::field_setter<std::uint8_t>(
                   1, [this](const std::uint8_t& value) { return Value.Set(value); })}) {
        add_field(Value);
        Value.Update(7);
    }
    ~Probe_skeleton() override { StopOfferService(); }

    binding::skeleton::Skeleton_field<std::uint8_t> Value{*this, 0};
    binding::skeleton::Skeleton_event<Ids> Items{*this, 1};
};

class Probe_proxy : public ara::com::internal::proxy::Proxy<Probe_interface> {
public:
    explicit Probe_proxy(const HandleType& handle) : Proxy(handle) {}

    // The three ids match the skeleton's getter 0, setter 1 and notifier 0.
    binding::proxy::Field<std::uint8_t> Value{*this, {0, 1, 0}};
    binding::proxy::Event<Ids> Items{*this, 1};
};

// Receive-handler calls and the samples they fetched; can hold the first call until released.
class Handler_probe {
public:
    // fetch decides whether each call drains the event; hold_first blocks the first call until
    // release().
    explicit Handler_probe(bool fetch, bool hold_first = false)
        : fetch_(fetch), hold_first_(hold_first) {}

    // Counts the call, optionally holds the first one, then optionally drains the event and counts
    // the return. The lock is dropped before GetNewSamples because its callback takes probe_mutex_
    // again, and the return is counted under a fresh lock.
    void call(binding::proxy::Event<Ids>& event) {
        std::unique_lock<std::mutex> lock(probe_mutex_);
        ++calls_;
        changed_.notify_all();
        // The wait releases the mutex, so wait_calls on the test thread can still see calls_ reach
        // 1 while this call is held.
        if (hold_first_ && calls_ == 1) {
            changed_.wait(lock, [this] { return released_; });
        }
        lock.unlock();
        if (fetch_) {
            event.GetNewSamples([this](const std::shared_ptr<const Ids>& sample) {
                std::lock_guard<std::mutex> fetched_lock(probe_mutex_);
                // Records each sample's first element, which is the value the test sent.
                fetched_.push_back(sample->at(0));
                changed_.notify_all();
            });
        }
        std::lock_guard<std::mutex> returned_lock(probe_mutex_);
        ++returns_;
        changed_.notify_all();
    }
    void release() {
        std::lock_guard<std::mutex> lock(probe_mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Each wait returns false on timeout, so tests can ASSERT on the result instead of blocking.
    bool wait_calls(int count) {
        std::unique_lock<std::mutex> lock(probe_mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_ >= count; });
    }
    bool wait_returns(int count) {
        std::unique_lock<std::mutex> lock(probe_mutex_);
        return changed_.wait_for(lock, timeout, [&] { return returns_ >= count; });
    }
    bool wait_fetched(std::uint16_t value) {
        std::unique_lock<std::mutex> lock(probe_mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::find(fetched_.begin(), fetched_.end(), value) != fetched_.end();
        });
    }
    int calls() {
        std::lock_guard<std::mutex> lock(probe_mutex_);
        return calls_;
    }
    std::vector<std::uint16_t> fetched() {
        std::lock_guard<std::mutex> lock(probe_mutex_);
        return fetched_;
    }

private:
    std::mutex probe_mutex_;  // guards every member below
    std::condition_variable changed_;
    const bool fetch_;
    const bool hold_first_;
    bool released_{false};
    int calls_{0};
    int returns_{0};
    std::vector<std::uint16_t> fetched_;
};

class Proxies : public testing::Test {
protected:
    // Members are built in declaration order, so the runtime, the capture and the debug level all
    // exist before this constructor offers the skeleton.
    Proxies() { skeleton_.OfferService(); }

    // Exactly one offered instance is expected; at() throws if FindService found none.
    std::unique_ptr<Probe_proxy> make_proxy() {
        Service_handle_container handles = Probe_proxy::FindService("1");
        EXPECT_EQ(handles.size(), 1U);
        return std::make_unique<Probe_proxy>(handles.at(0));
    }
    // Waits until the proxy side has received (and decoded or dropped) count payloads.
    bool wait_received(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        // Counts the debug-level Event_update_rx incident, of which there is one per payload the
        // proxy received, decoded or not. It relies on level_ being debug and polls every
        // millisecond until the deadline.
        while (capture_.count("\"Event_update_rx\"") < count) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    ara::log::Log_capture capture_;
    Com_log_level level_{ara::log::LogLevel::kDebug};
    Probe_skeleton skeleton_{"1"};
};

// A non-fetching handler is called once, for sample 1, and not again for samples 2 and 3. After
// the test itself fetches all three, sample 4 triggers one more call. calls() being 2 after four
// receptions shows no extra job was queued for the unfetched samples.
TEST_F(Proxies, AHandlerThatNeverFetchesIsCalledOnceUntilTheApplicationFetches) {
    Handler_probe probe(false);  // outlives the proxy and its handlers
    auto proxy = make_proxy();
    proxy->Items.Subscribe(10);
    proxy->Items.SetReceiveHandler([&] { probe.call(proxy->Items); });

    skeleton_.Items.Send({1});
    ASSERT_TRUE(probe.wait_calls(1));
    skeleton_.Items.Send({2});
    skeleton_.Items.Send({3});
    ASSERT_TRUE(wait_received(3));
    Ids taken;
    EXPECT_TRUE(proxy->Items.GetNewSamples(
        [&](const std::shared_ptr<const Ids>& sample) { taken.push_back(sample->at(0)); }));
    EXPECT_EQ(taken, (Ids{1, 2, 3}));

    // Having fetched, the application hears of the next sample; a job posted for the two
    // before it would have run first.
    skeleton_.Items.Send({4});
    ASSERT_TRUE(probe.wait_calls(2));
    ASSERT_TRUE(wait_received(4));
    EXPECT_EQ(probe.calls(), 2);
}

// The first call is held while samples 2 to 4 arrive, and those arrivals queue no further jobs.
// After release, the first call fetches 1 to 4 and one follow-up call runs. Sample 5 then causes
// the third call, so fetched ends as 1 to 5 in arrival order.
TEST_F(Proxies, NotificationsWhileAJobIsPendingQueueNoFurtherJobs) {
    Handler_probe probe(true, true);  // outlives the proxy and its handlers
    auto proxy = make_proxy();
    proxy->Items.Subscribe(10);
    proxy->Items.SetReceiveHandler([&] { probe.call(proxy->Items); });

    skeleton_.Items.Send({1});
    ASSERT_TRUE(probe.wait_calls(1));  // held inside the first call
    for (const std::uint16_t value : Ids{2, 3, 4}) {
        skeleton_.Items.Send({value});
    }
    ASSERT_TRUE(wait_received(4));
    probe.release();
    // The first call fetched all four; samples came during it, so it runs once more.
    ASSERT_TRUE(probe.wait_returns(2));
    skeleton_.Items.Send({5});
    ASSERT_TRUE(probe.wait_fetched(5));
    EXPECT_EQ(probe.calls(), 3);
    EXPECT_EQ(probe.fetched(), (std::vector<std::uint16_t>{1, 2, 3, 4, 5}));
}

// A field's current value arrives right after Subscribe, maybe before the handler is set.
TEST_F(Proxies, AHandlerSetAfterASampleArrivedIsCalledForIt) {
    // Subscribe makes the field's current value, 7, arrive before any handler exists. Setting the
    // handler afterwards must still produce a call that fetches it.
    std::mutex seen_mutex;  // guards seen
    std::condition_variable changed;
    std::vector<std::uint8_t> seen;
    auto proxy = make_proxy();
    proxy->Value.Subscribe(1);
    ASSERT_TRUE(wait_received(1));
    proxy->Value.SetReceiveHandler([&] {
        proxy->Value.GetNewSamples([&](const std::shared_ptr<const std::uint8_t>& sample) {
            std::lock_guard<std::mutex> lock(seen_mutex);
            seen.push_back(*sample);
            changed.notify_all();
        });
    });
    std::unique_lock<std::mutex> lock(seen_mutex);
    EXPECT_TRUE(changed.wait_for(lock, timeout, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::uint8_t>{7});
}

// The handler fetches and then throws. The exception is caught and traced with its message and
// event id 1, and the handler is still called for sample 2.
TEST_F(Proxies, AThrowingHandlerIsTracedAndCalledAgainForLaterSamples) {
    Handler_probe probe(true);  // outlives the proxy and its handlers
    auto proxy = make_proxy();
    proxy->Items.Subscribe(10);
    proxy->Items.SetReceiveHandler([&] {
        probe.call(proxy->Items);
        throw std::runtime_error("handler broke");
    });
    skeleton_.Items.Send({1});
    ASSERT_TRUE(probe.wait_fetched(1));
    skeleton_.Items.Send({2});
    ASSERT_TRUE(probe.wait_fetched(2));
    EXPECT_TRUE(
        capture_.wait_for(R"("4_event_id":1},"2_data":{"1_string":"handler broke"}})", timeout));
    EXPECT_TRUE(capture_.contains("\"Event_receive_handler_exception\""));
}

// Samples beyond the capacity push the oldest out; the newest are kept in arrival order.
TEST_F(Proxies, TheCacheKeepsTheNewestSamplesUpToItsCapacity) {
    // Capacity 2 with five sends leaves only 4 and 5. The second GetNewSamples returns false
    // because nothing new remains.
    auto proxy = make_proxy();
    proxy->Items.Subscribe(2);
    for (std::uint16_t value = 1; value <= 5; ++value) {
        skeleton_.Items.Send({value});
    }
    ASSERT_TRUE(wait_received(5));
    Ids taken;
    const auto take = [&](const std::shared_ptr<const Ids>& sample) {
        taken.push_back(sample->at(0));
    };
    EXPECT_TRUE(proxy->Items.GetNewSamples(take));
    EXPECT_EQ(taken, (Ids{4, 5}));
    EXPECT_FALSE(proxy->Items.GetNewSamples(take));
}

TEST_F(Proxies, AnUndecodableSampleIsTracedAndDroppedWithoutAHandlerCall) {
    Handler_probe probe(true);  // outlives the proxy and its handlers
    auto proxy = make_proxy();
    proxy->Items.Subscribe(10);
    proxy->Items.SetReceiveHandler([&] { probe.call(proxy->Items); });
    // Injects, straight at the port for event 1, a payload that does not decode as Ids. The
    // failure is traced with its read error and no handler runs, so sample 9 produces the only
    // call.
    skeleton_.port().queue_event(1, 0, binding::get_shared_payload(0));
    ASSERT_TRUE(capture_.wait_for(R"("1_id":"Event_deserialize_exception",)", timeout));
    skeleton_.Items.Send({9});
    ASSERT_TRUE(probe.wait_fetched(9));
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_TRUE(capture_.contains(
        R"("4_event_id":1},"2_data":{"1_string":"Read beyond the end of the data buffer"}})"));
}

// Fetching without a prior Subscribe returns false and logs Event_update_when_not_subscribed for
// event 1.
TEST_F(Proxies, GetNewSamplesWithoutSubscriptionIsFalseAndTraced) {
    auto proxy = make_proxy();
    EXPECT_FALSE(proxy->Items.GetNewSamples([](const std::shared_ptr<const Ids>&) {}));
    EXPECT_TRUE(capture_.contains(
        R"({"1_incident":{"1_id":"Event_update_when_not_subscribed","2_service_id":{"1_id":"Service_id","string":"qiva::test::Probe"},"3_instance_id":{"1_id":"Instance_id","2_string":"1"},"4_event_id":1}})"));
}

TEST_F(Proxies, FieldGetSetAndNotifierCarryTheValue) {
    std::mutex notified_mutex;  // guards notified
    std::condition_variable changed;
    std::vector<std::uint8_t> notified;
    auto proxy = make_proxy();
    proxy->Value.Subscribe(10);
    proxy->Value.SetReceiveHandler([&] {
        proxy->Value.GetNewSamples([&](const std::shared_ptr<const std::uint8_t>& sample) {
            std::lock_guard<std::mutex> lock(notified_mutex);
            notified.push_back(*sample);
            changed.notify_all();
        });
    });

    // Get returns the skeleton's initial 7, Set(9) replies with the stored 9, and a later Get sees
    // it. Each method call is answered before the next one is made.
    EXPECT_EQ(proxy->Value.Get().get(), 7);
    EXPECT_EQ(proxy->Value.Set(9).get(), 9);
    EXPECT_EQ(proxy->Value.Get().get(), 9);
    std::unique_lock<std::mutex> lock(notified_mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, timeout, [&] { return !notified.empty() && notified.back() == 9; }));
    // The subscription asked for the current value first; the set value followed.
    EXPECT_EQ(notified.front(), 7);
}

TEST_F(Proxies, GetOfAWithdrawnInstanceThrowsAtOnceAndSendsNothing) {
    // Clearing the capture after the withdrawal ensures that any earlier Method_call_request_tx
    // cannot satisfy the final check.
    auto proxy = make_proxy();
    skeleton_.StopOfferService();
    capture_.clear();
    try {
        // Must throw synchronously, before anything is sent, since the instance is no longer
        // offered.
        proxy->Value.Get();
        FAIL() << "no exception";
    } catch (const ac::com::Service_not_available_exception& error) {
        EXPECT_STREQ(error.what(), "Service not available exception");
    }
    EXPECT_FALSE(capture_.contains("Method_call_request_tx"));
}

TEST_F(Proxies, ContinuousFindReportsChangesSurvivesAThrowingHandlerAndStops) {
    std::mutex lists_mutex;  // guards lists
    std::condition_variable changed;
    std::vector<std::size_t> lists;
    // Searches every instance ("*"). The first report lists 1 handle and the handler throws on it;
    // the throw is traced as Find_service_handler_exception and the search continues. After
    // withdrawal the second report lists 0 handles. Once StopFindService has run, re-offering
    // produces no third report, and exactly one Find_service_stop is logged.
    auto search = Probe_proxy::StartFindService(
        [&](Service_handle_container handles) {
            std::lock_guard<std::mutex> lock(lists_mutex);
            lists.push_back(handles.size());
            changed.notify_all();
            if (lists.size() == 1) {
                throw std::runtime_error("first result refused");
            }
        },
        "*");
    const auto wait_lists = [&](std::size_t count) {
        std::unique_lock<std::mutex> lock(lists_mutex);
        return changed.wait_for(lock, timeout, [&] { return lists.size() >= count; });
    };
    ASSERT_TRUE(wait_lists(1));
    skeleton_.StopOfferService();
    ASSERT_TRUE(wait_lists(2));
    Probe_proxy::StopFindService(*search);
    skeleton_.OfferService();
    search.reset();
    {
        std::lock_guard<std::mutex> lock(lists_mutex);
        EXPECT_EQ(lists, (std::vector<std::size_t>{1, 0}));
    }
    EXPECT_TRUE(capture_.contains(
        R"({"1_incident":{"1_id":"Find_service_handler_exception","2_service_id":{"1_id":"Service_id","string":"qiva::test::Probe"},"3_instance_id":{"1_id":"Instance_id","2_string":"*"}},"2_data":{"1_string":"first result refused"}})"));
    EXPECT_EQ(capture_.count("\"Find_service_stop\""), 1U);
}

// A receive job still queued when the proxy goes is dropped; one that runs is waited for.
TEST_F(Proxies, DestroyingAProxyWaitsForItsRunningHandler) {
    // The handler is held inside probe.call. reset() on the test thread must block until the
    // released handler returns, so handler_returned is already true right after it. The release
    // thread sleeps 50 ms so that reset is normally already waiting when the handler is released.
    Handler_probe probe(false, true);  // outlives the proxy and its handlers
    bool handler_returned = false;
    auto proxy = make_proxy();
    proxy->Items.Subscribe(10);
    proxy->Items.SetReceiveHandler([&] {
        probe.call(proxy->Items);
        handler_returned = true;
    });
    skeleton_.Items.Send({1});
    ASSERT_TRUE(probe.wait_calls(1));
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        probe.release();
    });
    proxy.reset();
    EXPECT_TRUE(handler_returned);
    release.join();
}

// The handler resets the unique_ptr that owns its own proxy. Destruction from inside the handler
// must complete, so done is set within the timeout.
TEST_F(Proxies, AHandlerMayDestroyItsOwnProxy) {
    std::mutex done_mutex;  // guards done
    std::condition_variable changed;
    bool done = false;
    auto proxy = make_proxy();
    proxy->Items.Subscribe(10);
    proxy->Items.SetReceiveHandler([&] {
        proxy.reset();
        std::lock_guard<std::mutex> lock(done_mutex);
        done = true;
        changed.notify_all();
    });
    skeleton_.Items.Send({1});
    std::unique_lock<std::mutex> lock(done_mutex);
    EXPECT_TRUE(changed.wait_for(lock, timeout, [&] { return done; }));
}

// The handler sleeps 260 ms, which produces an Event_receive_handler_performance trace. The
// elapsed milliseconds recorded in that trace must be at least 250.
TEST_F(Proxies, ASlowHandlerIsTracedWithItsTime) {
    auto proxy = make_proxy();
    proxy->Items.Subscribe(1);
    proxy->Items.SetReceiveHandler([] { std::this_thread::sleep_for(260ms); });
    skeleton_.Items.Send({1});
    ASSERT_TRUE(capture_.wait_for("\"Event_receive_handler_performance\"", timeout));
    // Captures the digits of 5_time that directly follow event id 1.
    const std::regex time(R"re("4_event_id":1,"5_time":(\d+)\}\})re");
    std::smatch match;
    const auto texts = capture_.texts("COM");
    const auto line = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("Event_receive_handler_performance") != std::string::npos;
    });
    ASSERT_TRUE(std::regex_search(*line, match, time)) << *line;
    EXPECT_GE(std::stoul(match[1]), 250U);
}

// Service and instance fields shared by the expected incident lines below.
const std::string probe_ids =
    R"("2_service_id":{"1_id":"Service_id","string":"qiva::test::Probe"},"3_instance_id":{"1_id":"Instance_id","2_string":"1"})";

// Runs a find, a proxy with a subscribed field and a Get, then waits for the cache update. It then
// checks that each listed debug incident appears verbatim among the COM texts. Find_service_stop
// is only expected after search has been reset.
TEST_F(Proxies, IncidentsOfAProxyAtDebugLevel) {
    auto search = Probe_proxy::StartFindService([](Service_handle_container) {}, "1");
    auto proxy = make_proxy();
    proxy->Value.Subscribe(1);
    proxy->Value.SetReceiveHandler(
        [&] { proxy->Value.GetNewSamples([](const std::shared_ptr<const std::uint8_t>&) {}); });
    ASSERT_EQ(proxy->Value.Get().get(), 7);
    ASSERT_TRUE(capture_.wait_for("\"Event_cache_update\"", timeout));
    search.reset();

    const std::string handle_entry =
        R"({"1_Service_handle":{"1_id":"Service_handle",)" + probe_ids + "}}";
    for (
        const std::string& line : {
            R"({"1_incident":{"1_id":"Find_service_start",)" + probe_ids +
                R"(},"2_data":{"1_uint64":1}})",
            R"({"1_incident":{"1_id":"Find_service_result",)" + probe_ids +
                "},\"2_data\":" + handle_entry + "}",
            R"({"1_incident":{"1_id":"Find_service",)" + probe_ids +
                "},\"2_data\":" + handle_entry + "}",
            R"({"1_incident":{"1_id":"Service_proxy_constructed",)" + probe_ids +
                R"(,"4_struct4bytes":"1","5_utf8simple":"1"}})",
            R"({"1_incident":{"1_id":"Field_subscribe",)" + probe_ids + R"(,"4_event_id":0}})",
            R"({"1_incident":{"1_id":"Event_update_rx",)" + probe_ids + R"(,"4_event_id":0}})",
            R"({"1_incident":{"1_id":"Event_receive_handler",)" + probe_ids +
                R"(,"4_event_id":0}})",
            R"({"1_incident":{"1_id":"Event_cache_update",)" + probe_ids + R"(,"4_event_id":0}})",
            R"({"1_incident":{"1_id":"Method_call_request_tx",)" + probe_ids +
                R"(,"4_method_id":0}})",
            R"({"1_incident":{"1_id":"Method_call_response_rx",)" + probe_ids +
                R"(,"4_method_id":0,"5_error_code":0}})",
            std::string(
                R"({"1_incident":{"1_id":"Find_service_stop","2_service_id":{"1_id":"Service_id","string":"qiva::test::Probe"}},"2_data":{"1_uint64":1}})"),
        }) {
        const auto texts = capture_.texts("COM");
        EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
    }
}

struct Deadline_case {
    const char* name;
    std::chrono::milliseconds took;
    bool reported;
};

class DeadlineGuard : public testing::TestWithParam<Deadline_case> {};

// The guard gets a 250 ms limit, a report callback and a clock lambda that returns the test's own
// now, so the elapsed time is exactly took. Destruction at the end of the block measures the time
// and calls the report only on an overrun.
TEST_P(DeadlineGuard, ReportsOnlyAnOverrunWithItsTime) {
    auto now = std::chrono::steady_clock::time_point{};
    std::vector<std::chrono::milliseconds> reported;
    {
        ac::com::Deadline_guard guard(
            250ms, [&](std::chrono::milliseconds elapsed) { reported.push_back(elapsed); },
            [&] { return now; });
        now += GetParam().took;
    }
    if (GetParam().reported) {
        EXPECT_EQ(reported, std::vector<std::chrono::milliseconds>{GetParam().took});
    } else {
        EXPECT_TRUE(reported.empty());
    }
}

// 250 ms exactly is not reported and 251 ms is, so the limit itself does not count as an overrun.
INSTANTIATE_TEST_SUITE_P(Times, DeadlineGuard,
                         testing::Values(Deadline_case{"WellWithin", 3ms, false},
                                         Deadline_case{"AtTheDeadline", 250ms, false},
                                         Deadline_case{"Beyond", 251ms, true}),
                         qiva::testing::Case_name());

}  // namespace
