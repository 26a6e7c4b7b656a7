// The trusted application's host is not there when the core starts, or restarts while the
// daemon runs: the service's once-per-second key-status poll brings the core back by itself,
// with no application call in between.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

#include "core/qiva_api.h"
#include "tests/e2e/e2e_fixture.h"

namespace qiva::e2e {
namespace {

struct Event {
    std::uint32_t id;
    std::uint8_t status;
    bool operator==(const Event& other) const { return id == other.id && status == other.status; }
};

// Polls as the service does: its own lock around the poll, taken again by the key-state
// callback, which then reads the status data. A callback from inside the poll would deadlock
// the service; here it is counted.
class Service_like_poll {
public:
    std::uint32_t poll() {
        const std::lock_guard<std::mutex> lock(key_status_mutex_);
        std::uint32_t counter = 0;
        std::uint32_t length = 0;
        std::uint32_t count = 0;
        std::uint32_t time = 0;
        return qiva_get_key_status_and_length(&counter, &length, &count, &time);
    }

    static void on_key_state(void* context) {
        auto* self = static_cast<Service_like_poll*>(context);
        std::unique_lock<std::mutex> lock(self->key_status_mutex_, std::try_to_lock);
        if (!lock) {
            ++self->callbacks_inside_poll;
            return;
        }
        std::array<std::uint8_t, 256> data{};
        std::uint32_t length = static_cast<std::uint32_t>(data.size());
        std::uint32_t counter = 0;
        static_cast<void>(qiva_get_key_status_and_data(&counter, data.data(), &length));
    }

    static void on_event(void* context, std::uint32_t id, std::uint8_t status) {
        static_cast<Service_like_poll*>(context)->events.push_back(Event{id, status});
    }

    int callbacks_inside_poll = 0;
    std::vector<Event> events;

private:
    std::mutex key_status_mutex_;  // guards nothing but the poll, as in the service
};

class Session_recovery : public E2e_fixture {
protected:
    void SetUp() override {
        E2e_fixture::SetUp();
        qiva_set_key_state_callback(&service_, &Service_like_poll::on_key_state);
        qiva_set_event_callback(&service_, &Service_like_poll::on_event);
    }
    void TearDown() override {
        qiva_clear_event_callback();
        qiva_set_key_state_callback(nullptr, nullptr);
        E2e_fixture::TearDown();
    }

    Applied_key_set apply_reference_set() {
        Applied_key_set applied =
            expected(vector_path("keyset_full.json"), vector_path("root_key.bin"));
        EXPECT_EQ(
            apply(build_with_tool(vector_path("keyset_full.json"), vector_path("root_key.bin"))),
            QIVA_OK);
        return applied;
    }

    // A verified key set reported: trained, and the verification passed.
    static std::vector<Event> verified() { return {{1, 0}, {2, 0}}; }

    Service_like_poll service_;
};

TEST_F(Session_recovery, CoreComesUpOnceAnAbsentHostStarts) {
    const Applied_key_set applied = apply_reference_set();
    qiva_deinit();
    host_.stop();

    qiva_init();  // no host: the core stays down
    EXPECT_EQ(service_.poll(), 0U);
    EXPECT_EQ(service_.poll(), 0U);

    ASSERT_TRUE(host_.start()) << host_.output();
    service_.events.clear();
    EXPECT_EQ(service_.poll(), 1U) << "the first poll after the start brings the core up";
    EXPECT_EQ(service_.events, verified());
    EXPECT_EQ(service_.callbacks_inside_poll, 0);
    expect_applied(applied);
}

TEST_F(Session_recovery, CoreFollowsAHostRestartedWhileItRuns) {
    const Applied_key_set applied = apply_reference_set();
    EXPECT_EQ(service_.poll(), 1U);

    host_.kill();
    EXPECT_EQ(service_.poll(), 0U);
    ASSERT_TRUE(host_.start()) << host_.output();
    service_.events.clear();
    EXPECT_EQ(service_.poll(), 1U) << "the first poll after the restart reconnects";
    EXPECT_EQ(service_.events, verified());

    // Restarted again while the core never noticed it was gone.
    host_.stop();
    ASSERT_TRUE(host_.start()) << host_.output();
    EXPECT_EQ(service_.poll(), 1U);
    EXPECT_EQ(service_.callbacks_inside_poll, 0);
    expect_applied(applied);
}

}  // namespace
}  // namespace qiva::e2e
