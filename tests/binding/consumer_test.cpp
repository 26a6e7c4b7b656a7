// The consumer side of the runtime over the in-process transport: what an offered port
// answers a transport, the service finder, availability and subscription state, and the port
// staying safe while events come and go under subscribers' update requests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "binding/skeleton_event.h"
#include "platform/com/component_singleton.h"
#include "platform/com/service_consumer.h"
#include "platform/log/log_capture.h"
#include "tests/binding/test_skeleton.h"
#include "tests/support/case_name.h"

namespace {

using namespace std::chrono_literals;
using ac::com::Dispatch_result;
using ac::com::Subscription_state;
using eb::com::runtime::Service_handle_container;
using qiva::test::Method_call_processing_mode;
using qiva::test::Test_routine_impl;
using qiva::test::Test_routine_interface;

// Upper bound for each Inbox wait, so a missing callback fails the test instead of hanging it.
constexpr auto timeout = 5s;

// Values handed over from runtime threads, waited for in order.
template <typename T>
class Inbox {
public:
    void add(T value) {
        std::lock_guard<std::mutex> lock(inbox_mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    // Returns the values in the order they were added, each once; std::nullopt when none arrives
    // within the timeout.
    std::optional<T> next() {
        std::unique_lock<std::mutex> lock(inbox_mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return taken_ < values_.size(); })) {
            return std::nullopt;
        }
        return values_[taken_++];
    }
    // Counts every value ever added, taken or not, which lets a test prove that no further
    // callback came.
    std::size_t size() {
        std::lock_guard<std::mutex> lock(inbox_mutex_);
        return values_.size();
    }

private:
    std::mutex inbox_mutex_;  // guards values_ and taken_
    std::condition_variable changed_;
    std::vector<T> values_;
    std::size_t taken_{0};
};

class Consumer : public testing::Test {
protected:
    // Declared before service_, so by member order the runtime is constructed before the service
    // and destroyed after it.
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    Test_routine_impl service_{"1", Method_call_processing_mode::sequential};
};

struct Port_answer_case {
    const char* name;
    bool offered;
    std::uint16_t method_id;
    Dispatch_result expected;
};

class Port_answer : public Consumer, public testing::WithParamInterface<Port_answer_case> {};

// The transport picks its return code from this answer, so each state must be told apart.
TEST_P(Port_answer, TellsTheTransportWhyARequestWasNotTaken) {
    const Port_answer_case& row = GetParam();
    if (row.offered) {
        service_.OfferService();
    }
    // Method 2 is the known one in the table below; the response callback does nothing because
    // only the returned code is checked.
    const Dispatch_result result =
        service_.port().handle_request(row.method_id, 1, qiva::test::start_request({}, 0, {}),
                                       [](std::uint8_t, ac::com::cpp_binding::Shared_payload) {});
    EXPECT_EQ(result, row.expected);
}

// The last row shows that an unknown method is reported as unknown_method even while the port is
// not offered, rather than not_ready.
INSTANTIATE_TEST_SUITE_P(
    States, Port_answer,
    testing::Values(Port_answer_case{"Offered", true, 2, Dispatch_result::accepted},
                    Port_answer_case{"UnknownMethod", true, 1, Dispatch_result::unknown_method},
                    Port_answer_case{"KnownMethodNotStarted", false, 2, Dispatch_result::not_ready},
                    Port_answer_case{"UnknownMethodNotStarted", false, 9,
                                     Dispatch_result::unknown_method}),
    qiva::testing::Case_name());

TEST_F(Consumer, ContinuousFindFollowsOffersUntilStopped) {
    auto& finder = runtime_.get_service_finder();
    Inbox<Service_handle_container> results;
    // Each callback adds the full list of matching handles; the returned id is what stop_find
    // takes.
    const std::uint64_t id =
        finder.start_find(Test_routine_interface::service_id, "*",
                          [&](Service_handle_container handles) { results.add(handles); });

    service_.OfferService();
    auto found = results.next();
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1U);
    EXPECT_EQ(found->front().to_string(), "qiva::test::RoutineService_Test:1@local");
    // A one-shot find for instance "1" returns the same list as the continuous search.
    EXPECT_EQ(finder.find(Test_routine_interface::service_id, "1"), *found);
    EXPECT_TRUE(finder.find(Test_routine_interface::service_id, "2").empty());

    service_.StopOfferService();
    auto gone = results.next();
    ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(gone->empty());

    // After stop_find a new offer must add nothing, so the inbox keeps exactly the two results
    // seen so far.
    finder.stop_find(id);
    service_.OfferService();
    std::this_thread::sleep_for(50ms);  // a stopped search must stay silent
    EXPECT_EQ(results.size(), 2U);
}

TEST_F(Consumer, AvailabilityAndSubscriptionStateFollowTheOffer) {
    ac::com::Service_consumer client(Test_routine_interface::service_id, "1");
    Inbox<bool> availability;
    client.remote().set_availability_handler([&](bool available) { availability.add(available); });
    Inbox<Subscription_state> states;
    // The subscription is made before the service is offered, so its first state is
    // subscription_pending.
    auto subscription = client.subscribe(
        0, ac::com::Event_callbacks{[](const ac::com::cpp_binding::Payload&) {},
                                    [&](Subscription_state state) { states.add(state); }});
    EXPECT_EQ(states.next(), Subscription_state::subscription_pending);

    service_.OfferService();
    EXPECT_EQ(availability.next(), true);
    EXPECT_EQ(states.next(), Subscription_state::subscribed);
    // Withdrawing the offer reports unavailability and sends the subscription back to pending.
    service_.StopOfferService();
    EXPECT_EQ(availability.next(), false);
    EXPECT_EQ(states.next(), Subscription_state::subscription_pending);
}

// Subscribers ask the port for an event's value while events of that port are built and
// destroyed; under the sanitizers an event reached after it was destroyed shows here.
TEST_F(Consumer, UpdateRequestsNeverReachADestroyedEvent) {
    ara::log::Log_capture capture;
    service_.OfferService();
    ac::com::Service_consumer client(Test_routine_interface::service_id, "1");
    std::atomic<bool> done{false};
    // Builds and destroys an event with id 0 on the offered service for as long as the loop below
    // runs.
    std::thread churn([&] {
        while (!done.load()) {
            ac::com::cpp_binding::skeleton::Skeleton_event<std::uint8_t> event(service_, 0);
        }
    });
    // Each subscription is destroyed at the end of its iteration, so subscribe and unsubscribe
    // alternate 2000 times against the churning events.
    for (int i = 0; i < 2000; ++i) {
        auto subscription = client.subscribe(0, [](const ac::com::cpp_binding::Payload&) {});
    }
    // The churn thread is stopped and joined before client and service_ go out of scope.
    done = true;
    churn.join();
}

}  // namespace
