// How the controller handles the adapters: processing modes, a port that cannot be built, and
// withdrawal before destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/com/com_exceptions.h"
#include "platform/log/log_capture.h"
#include "tests/diag/adapter_harness.h"
#include "tests/diag/fake_core.h"
#include "tests/support/case_name.h"

namespace qiva::diag::testing {
namespace {

using namespace std::chrono_literals;

// The payload of the method each adapter runs in the core.
struct Mode_case {
    const char* name;
    Adapter adapter;
    std::uint16_t method_id;
    Payload payload;
};

const Payload control_start = request(std::uint8_t{0});

const Mode_case sequential_cases[] = {
    {"HandleDlc", Adapter::handle_dlc, start_id, request(std::uint8_t{0}, Bytes(70))},
    {"CheckHash", Adapter::check_verification_hash, start_id,
     request(std::array<std::uint8_t, 1>{}, std::array<std::uint8_t, 16>{})},
    {"IdentityHash", Adapter::identity_hash, start_id,
     request(std::array<std::uint8_t, 1>{}, std::array<std::uint8_t, 16>{})},
    {"PssHash", Adapter::pss_hash, start_id, control_start},
    {"State", Adapter::state, start_id, control_start},
    {"Debug", Adapter::debug, start_id, request(std::uint8_t{0}, Bytes{0})},
    {"Vin", Adapter::vin, read_id, no_arguments()},
};

const Mode_case parallel_cases[] = {
    {"TrainingCounter", Adapter::training_counter, read_id, no_arguments()},
    {"MissingKeys", Adapter::missing_keys, read_id, no_arguments()},
    {"KeyList", Adapter::key_list, read_id, no_arguments()},
};

class Mode : public ::testing::TestWithParam<Mode_case> {
protected:
    Adapter_harness harness_;
    Fake_core core_;
};

using Sequential = Mode;
using Parallel = Mode;

// The routines keep their outcome without a lock: their calls must never overlap.
TEST_P(Sequential, CallsNeverOverlap) {
    // Each of the 16 calls below must reach the core hook, and the hook records how many callers
    // were inside it at the same time.
    const Mode_case& row = GetParam();
    // active counts the callers inside the hook right now, and most keeps the highest value active
    // has ever reached.
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    core_.inside = [&] {
        const int now = ++active;
        int seen = most.load();
        // Lock-free maximum: when compare_exchange_weak fails it reloads seen, so the loop ends
        // once most is at least now. If now is 2 and seen is 1, most becomes 2; if another thread
        // already stored 3, seen turns 3 and the loop stops.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Yielding while still counted as active widens the window in which an overlapping call
        // would push active to 2.
        std::this_thread::yield();
        --active;
    };
    harness_.offer(row.adapter, core_);

    ac::com::Service_consumer client(service_id(row.adapter), "1");
    std::vector<eb::com::Future<Method_reply>> replies;
    // All sixteen calls are issued before any reply is awaited, so an adapter that let them
    // overlap would be caught.
    for (int i = 0; i < 16; ++i) {
        replies.push_back(client.call(row.method_id, row.payload));
    }
    for (auto& reply : replies) {
        ASSERT_TRUE(reply.wait_for(5s));
        EXPECT_EQ(reply.get().return_code, 0);
    }
    EXPECT_EQ(core_.calls.load(), 16);
    // A peak of 1 means no two of the 16 core calls were ever inside the hook together.
    EXPECT_EQ(most.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Services, Sequential, ::testing::ValuesIn(sequential_cases),
                         qiva::testing::Case_name());

// Two reads of one data identifier meet inside the core.
TEST_P(Parallel, ReadsRunAtTheSameTime) {
    const Mode_case& row = GetParam();
    std::mutex meeting_mutex;
    std::condition_variable everyone;
    int arrived = 0;
    std::atomic<int> met{0};
    // Each caller waits up to 5 s for the other under the shared mutex. If both are inside at
    // once, met reaches 2. If the adapter ran them one after another, the first caller times out
    // without counting and the second finds arrived already 2, so met is 1.
    core_.inside = [&] {
        std::unique_lock<std::mutex> lock(meeting_mutex);
        ++arrived;
        everyone.notify_all();
        if (everyone.wait_for(lock, 5s, [&] { return arrived >= 2; })) {
            ++met;
        }
    };
    harness_.offer(row.adapter, core_);

    ac::com::Service_consumer client(service_id(row.adapter), "1");
    auto first = client.call(row.method_id, row.payload);
    auto second = client.call(row.method_id, row.payload);
    // The 10 s wait leaves room for a caller to spend the hook's full 5 s timeout.
    ASSERT_TRUE(first.wait_for(10s));
    ASSERT_TRUE(second.wait_for(10s));
    EXPECT_EQ(met.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Services, Parallel, ::testing::ValuesIn(parallel_cases),
                         qiva::testing::Case_name());

// ---------------------------------------------------------------------------------------------

struct Instantiation_case {
    const char* name;
    Adapter adapter;
};

class Instantiation : public ::testing::TestWithParam<Instantiation_case> {
protected:
    // Declared before core_, so the runtime is constructed before the fake core and destroyed
    // after it.
    ac::com::runtime::Component_singleton runtime_{
        false, "diag-test", ac::com::runtime::Transport_setup::in_process_only};
    Fake_core core_;
};

TEST_P(Instantiation, PortThatCannotBeBuiltIsTracedAndRethrown) {
    ara::log::Log_capture log;
    // An empty instance id makes construction fail. The exception must come out as
    // Invalid_argument_exception, and a matching trace must also have been logged.
    EXPECT_THROW(make_adapter(GetParam().adapter, "", core_), ac::com::Invalid_argument_exception);
    const auto texts = log.texts();
    // A single log line must carry both the quoted error name and the message text.
    const auto traced = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("\"Service_instantiation_error\"") != std::string::npos &&
               text.find("Instance id must not be empty") != std::string::npos;
    });
    EXPECT_NE(traced, texts.end());
}

// One routine adapter and one data-identifier adapter, so both kinds are checked for the
// trace-and-rethrow behaviour.
INSTANTIATE_TEST_SUITE_P(Services, Instantiation,
                         ::testing::Values(Instantiation_case{"Routine", Adapter::debug},
                                           Instantiation_case{"DataIdentifier", Adapter::vin}),
                         qiva::testing::Case_name());

// ---------------------------------------------------------------------------------------------

class Offer : public ::testing::Test {
protected:
    ac::com::runtime::Component_singleton runtime_{
        false, "diag-test", ac::com::runtime::Transport_setup::in_process_only};
    Fake_core core_;
};

TEST_F(Offer, AdaptersDoNotOfferThemselvesAndGoAfterStopOffer) {
    // make_adapter alone does not offer, so the consumer sees nothing until OfferService is
    // called.
    auto adapter = make_adapter(Adapter::handle_dlc, "1", core_);
    ac::com::Service_consumer client(service_id(Adapter::handle_dlc), "1");
    EXPECT_FALSE(client.is_available());

    adapter->OfferService();
    EXPECT_TRUE(client.is_available());
    adapter->StopOfferService();
    EXPECT_FALSE(client.is_available());

    // Offered again, as the controller does after a stop, and destroyed while offered.
    adapter->OfferService();
    // A cancel call answered with code 0 shows the re-offered service is really serving, not
    // merely listed.
    auto reply = client.call(cancel_id, no_arguments());
    ASSERT_TRUE(reply.wait_for(5s));
    EXPECT_EQ(reply.get().return_code, 0);
    adapter->StopOfferService();
    adapter.reset();
    EXPECT_FALSE(client.is_available());
}

TEST_F(Offer, DestroyedWhileOfferedWithdrawsFirst) {
    auto adapter = make_adapter(Adapter::key_list, "1", core_);
    adapter->OfferService();
    // StopOfferService is never called here, so only the destructor can have withdrawn the service
    // that the fresh consumer below fails to find.
    adapter.reset();
    EXPECT_FALSE(ac::com::Service_consumer(service_id(Adapter::key_list), "1").is_available());
}

}  // namespace
}  // namespace qiva::diag::testing
