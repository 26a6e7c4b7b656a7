/*
 * Checks the skeleton side of events over the in-process transport. A Monitor skeleton with two
 * events sends values, and a Service_consumer subscription collects them into Received, while the
 * fixture's Log_capture records trace incidents. Sends made before OfferService or after
 * StopOfferService must neither deliver nor trace, while offered sends arrive in order with their
 * serialized bytes. Subscribing to an event that has no value handler on the skeleton is reported
 * as an incident.
 */
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binding/skeleton_event.h"
#include "platform/com/service_consumer.h"
#include "platform/log/log_capture.h"
#include "tests/binding/test_skeleton.h"

namespace {

using namespace std::chrono_literals;
using ac::com::cpp_binding::Payload;
using qiva::test::Com_log_level;
using qiva::test::Method_call_processing_mode;

// Static service identity and port description consumed by Skeleton<Monitor_interface>, and
// matched by the consumer through service_id.
struct Monitor_interface {
    static constexpr const char* service_id = "qiva::test::Monitor";
    static constexpr std::uint32_t port_description = 0x00001;  // no methods, one event
};

// Sent as a single byte. The expected payloads {3} and {0} below are the underlying values of
// reset and passed.
enum class Monitor_action : std::uint8_t { passed = 0, failed = 1, reset = 3 };

class Monitor_skeleton : public ara::com::internal::skeleton::Skeleton<Monitor_interface> {
public:
    // Sequential processing with an empty method list. The destructor withdraws the offer before
    // the event members are destroyed.
    explicit Monitor_skeleton(std::string instance)
        : Skeleton(std::move(instance), Method_call_processing_mode::sequential, {}) {}
    ~Monitor_skeleton() override { StopOfferService(); }

    // Event ids 0 and 1, the ids the client subscribes to.
    ac::com::cpp_binding::skeleton::Skeleton_event<Monitor_action> action{*this, 0};
    ac::com::cpp_binding::skeleton::Skeleton_event<std::vector<std::uint16_t>> type_ids{*this, 1};
};

// Collects payloads delivered to a subscriber.
class Received {
public:
    // Called from the delivery path; notify_all wakes any wait_for that is blocked on a count.
    void add(const Payload& payload) {
        std::lock_guard<std::mutex> lock(received_mutex_);
        payloads_.push_back(payload);
        changed_.notify_all();
    }
    // Blocks for up to five seconds until at least count payloads arrived, then returns whatever
    // is there. A shortfall shows up as a mismatch in the caller's comparison.
    std::vector<Payload> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(received_mutex_);
        changed_.wait_for(lock, 5s, [&] { return payloads_.size() >= count; });
        return payloads_;
    }

private:
    std::mutex received_mutex_;  // guards payloads_
    std::condition_variable changed_;
    std::vector<Payload> payloads_;
};

class Events : public testing::Test {
protected:
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    // Constructed after the runtime and destroyed before it, so it sees every incident the test
    // body produces.
    ara::log::Log_capture capture_;
};

TEST_F(Events, ValuesReachSubscribersInOrderOnlyWhileOffered) {
    // Raises the log level to debug so that Event_update_tx traces are written.
    Com_log_level level(ara::log::LogLevel::kDebug);
    Monitor_skeleton monitor("8466689");
    ac::com::Service_consumer client(Monitor_interface::service_id, "8466689");
    Received received;
    auto subscription = client.subscribe(0, [&](const Payload& payload) { received.add(payload); });

    monitor.action.Send(Monitor_action::failed);  // not offered: inactive binding entry
    EXPECT_FALSE(capture_.contains("Event_update_tx"));

    monitor.OfferService();
    monitor.action.Send(Monitor_action::reset);
    monitor.action.Send(Monitor_action::passed);
    EXPECT_EQ(received.wait_for(2), (std::vector<Payload>{{3}, {0}}));
    EXPECT_TRUE(capture_.contains(
        R"({"1_incident":{"1_id":"Event_update_tx","2_Event_id":0},"2_data":{"1_enum":3}})"));

    Received ids;
    auto id_subscription = client.subscribe(1, [&](const Payload& payload) { ids.add(payload); });
    monitor.type_ids.Send({0x0102, 0x0003});
    // Two 16-bit ids serialize as a four-byte length of 4 followed by each value high byte first:
    // 0x0102 becomes 1, 2 and 0x0003 becomes 0, 3.
    EXPECT_EQ(ids.wait_for(1), (std::vector<Payload>{{0, 0, 0, 4, 1, 2, 0, 3}}));

    monitor.StopOfferService();
    monitor.action.Send(Monitor_action::failed);  // withdrawn: nothing queued, nothing traced
    // The three traces are reset, passed and the type_ids send. Neither failed send, the unoffered
    // one or the withdrawn one, is traced.
    EXPECT_EQ(capture_.count("Event_update_tx"), 3U);
}

// Subscribing to event 0 makes the skeleton log Event_request_update_err with the service, the
// instance and the event id.
TEST_F(Events, UpdateRequestWithoutValueHandlerIsReported) {
    Monitor_skeleton monitor("8466690");
    monitor.OfferService();
    ac::com::Service_consumer client(Monitor_interface::service_id, "8466690");
    auto subscription = client.subscribe(0, [](const Payload&) {});
    EXPECT_TRUE(capture_.contains(
        R"({"1_incident":{"1_id":"Event_request_update_err","2_service_id":{"1_id":"Service_id","string":"qiva::test::Monitor"},"3_instance_id":{"1_id":"Instance_id","2_string":"8466690"},"4_event_id":0}})"));
}

}  // namespace
