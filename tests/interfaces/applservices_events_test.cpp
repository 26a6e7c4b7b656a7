// The two type-id events of ApplServices as a subscriber sees them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "interfaces/applservices/applservices_impl.h"
#include "tests/interfaces/fake_core.h"
#include "tests/interfaces/service_client.h"

namespace qiva::interfaces::testing {
namespace {

using applservices::ApplServices;

// Payloads delivered to one subscription.
class Received {
public:
    // Appends and wakes any wait_for under the same lock.
    void add(const Bytes& payload) {
        std::lock_guard<std::mutex> lock(received_mutex_);
        payloads_.push_back(payload);
        changed_.notify_all();
    }
    std::vector<Bytes> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(received_mutex_);
        // Waits at most kReplyTimeout; on time-out the short list comes back, so the following
        // expectation fails instead of hanging.
        changed_.wait_for(lock, kReplyTimeout, [&] { return payloads_.size() >= count; });
        // A copy taken under the lock, safe from later add calls.
        return payloads_;
    }

private:
    std::mutex received_mutex_;  // guards payloads_
    std::condition_variable changed_;
    std::vector<Bytes> payloads_;
};

// core_ is declared before appl_ because appl_ is constructed from it and members are built in
// declaration order.
class Appl_events : public Service_test {
protected:
    Fake_core core_;
    applservices::ApplServices_impl appl_{"1", core_};
    Service_client client_{ApplServices::service_id};
};

TEST_F(Appl_events, SamplesGoOutOnTheirEventOnlyWhileOffered) {
    Received after;
    Received before;
    auto after_subscription = client_.client().subscribe(ApplServices::KeyTypeUpdatedAfterCall_id,
                                                         [&](const Bytes& p) { after.add(p); });
    auto before_subscription = client_.client().subscribe(ApplServices::KeyTypeUpdatedBeforeCall_id,
                                                          [&](const Bytes& p) { before.add(p); });

    // Not offered: the binding entries are not 0, so nothing is encoded or traced.
    appl_.KeyTypeUpdatedBeforeCall.send({0x0999});
    EXPECT_FALSE(capture_.contains("Event_update_tx"));

    appl_.OfferService();
    appl_.KeyTypeUpdatedBeforeCall.send({0x0101, 0x0203});
    appl_.KeyTypeUpdatedAfterCall.send({0x0300, 0x0001, 0xFFFF});
    // A four-byte big-endian length, then each uint16 big-endian: 0x0101 and 0x0203 give length 4
    // and bytes 01 01 02 03.
    EXPECT_EQ(before.wait_for(1), (std::vector<Bytes>{{0, 0, 0, 4, 0x01, 0x01, 0x02, 0x03}}));
    EXPECT_EQ(after.wait_for(1),
              (std::vector<Bytes>{{0, 0, 0, 6, 0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF}}));
    // The trace lists the values in decimal (0x0101 is 257, 0x0203 is 515); the before-call event
    // has id 1 and the after-call event id 0.
    EXPECT_TRUE(capture_.contains(
        R"({"1_incident":{"1_id":"Event_update_tx","2_Event_id":1},"2_data":{"1_vector":[257,515]}})"));
    EXPECT_TRUE(capture_.contains(R"({"1_id":"Event_update_tx","2_Event_id":0})"));

    appl_.StopOfferService();
    appl_.KeyTypeUpdatedAfterCall.send({0x0101});
    // Still 2: the send after StopOfferService adds no trace.
    EXPECT_EQ(capture_.count("Event_update_tx"), 2U);
}

TEST_F(Appl_events, UpdateRequestWithoutHandlerIsTracedWithItsEventId) {
    appl_.OfferService();
    // The subscription alone triggers the update request; with no handler set, one error trace
    // carrying service, instance "1" and event id 1 is expected.
    auto subscription =
        client_.client().subscribe(ApplServices::KeyTypeUpdatedBeforeCall_id, [](const Bytes&) {});
    EXPECT_EQ(capture_.count("Event_request_update_err"), 1U);
    EXPECT_TRUE(capture_.contains(
        R"({"1_incident":{"1_id":"Event_request_update_err","2_service_id":{"1_id":"Service_id","string":"qiva::interfaces::applservices::ApplServices"},"3_instance_id":{"1_id":"Instance_id","2_string":"1"},"4_event_id":1}})"));
}

}  // namespace
}  // namespace qiva::interfaces::testing
