// Bring-up, re-synchronisation, result history and the critical-task protocol of the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/core_state.h"
#include "core/tee_commands.h"
#include "platform/phm/phm.h"
#include "tests/core/core_fixture.h"
#include "tests/support/case_name.h"

namespace qiva::core::testing {
namespace {

using Lifecycle = Core_fixture;

std::size_t entries_with_type_id_zero(const Notifier_list& list) {
    return static_cast<std::size_t>(
        std::count_if(list.entries.begin(), list.entries.begin() + list.count,
                      [](const Notifier_entry& entry) { return entry.type_id == 0; }));
}

TEST_F(Lifecycle, FirstCallInitialisesTheCore) {
    std::uint16_t counter = 0xFFFF;
    EXPECT_EQ(libQIVA_GetTrainingCounter(&counter), QIVA_OK);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(tee().open_attempts(), 1U);
    EXPECT_EQ(core_state().before_list.count, 28);
    EXPECT_EQ(core_state().after_list.count, 29);
    // The type-id-0 after-notifier sorts first.
    EXPECT_EQ(core_state().after_list.entries[0].type_id, 0);
    EXPECT_EQ(entries_with_type_id_zero(core_state().after_list), 1U);
}

TEST_F(Lifecycle, FailedSessionOpenAnswersGeneralAndTheNextCallRetries) {
    tee().fail_open(true);
    std::uint16_t counter = 7;
    EXPECT_EQ(libQIVA_GetTrainingCounter(&counter), QIVA_ERROR_GENERAL);
    EXPECT_EQ(tee().total_commands(), 0U);
    EXPECT_EQ(tee().open_attempts(), 1U);

    tee().fail_open(false);
    EXPECT_EQ(libQIVA_GetTrainingCounter(&counter), QIVA_OK);
    EXPECT_EQ(tee().open_attempts(), 2U);
    EXPECT_EQ(counter, 0);
}

TEST_F(Lifecycle, ReinitialisationAfterDeinitRebuildsNotifierListsFromEmpty) {
    qiva_init();
    qiva_deinit();
    qiva_init();
    EXPECT_EQ(tee().open_attempts(), 2U);
    EXPECT_EQ(core_state().before_list.count, 28);
    EXPECT_EQ(core_state().after_list.count, 29);
    EXPECT_EQ(entries_with_type_id_zero(core_state().after_list), 1U);
}

struct Key_state_counter {
    static void on_change(void* context) { ++*static_cast<int*>(context); }
};

struct Resync_case {
    const char* name;
    // Answers the key-status query as the moved trusted application would.
    bool poll_fails;
};

void PrintTo(const Resync_case& c, std::ostream* out) {
    *out << c.name;
}

class Resync : public Core_fixture, public ::testing::WithParamInterface<Resync_case> {};

// A moved key-state counter (or a failed poll, which reads as counter 0) makes the next call
// tell the controller and reload and re-verify the block before it runs.
TEST_P(Resync, ChangedKeyStateReloadsTheBlock) {
    int changes = 0;
    qiva_set_key_state_callback(&changes, &Key_state_counter::on_change);
    qiva_init();
    ASSERT_NE(core_state().last_key_state_counter, 0U);
    const bool poll_fails = GetParam().poll_fails;
    tee().set_override([poll_fails](std::uint32_t command,
                                    TEEC_Operation& operation) -> std::optional<TEEC_Result> {
        if (command != kKeyStatus) {
            return std::nullopt;
        }
        if (poll_fails) {
            return TEEC_ERROR_GENERIC;
        }
        operation.params[0].value.a = 4711;
        return TEEC_ERROR_SHORT_BUFFER;
    });
    tee().clear_record();
    std::uint16_t counter = 0;
    EXPECT_EQ(libQIVA_GetTrainingCounter(&counter), QIVA_OK);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tee().count(kPersistentRead), 1U);
    EXPECT_EQ(core_state().last_key_state_counter, poll_fails ? 0U : 4711U);

    // The same counter again: nothing more happens.
    EXPECT_EQ(libQIVA_GetTrainingCounter(&counter), QIVA_OK);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tee().count(kPersistentRead), 1U);
}

INSTANTIATE_TEST_SUITE_P(Core, Resync,
                         ::testing::Values(Resync_case{"CounterMoved", false},
                                           Resync_case{"PollFailed", true}),
                         qiva::testing::Case_name());

// A re-synchronisation whose block read fails falls back to the defaults, so the root key
// keeps its genus and the next container verifies.
TEST_F(Lifecycle, FailedReloadFallsBackToTheDefaults) {
    int changes = 0;
    qiva_set_key_state_callback(&changes, &Key_state_counter::on_change);
    qiva_init();
    tee().set_override(
        [](std::uint32_t command, TEEC_Operation& operation) -> std::optional<TEEC_Result> {
            if (command == kKeyStatus) {
                operation.params[0].value.a = 4711;
                return TEEC_ERROR_SHORT_BUFFER;
            }
            return command == kPersistentRead ? std::optional<TEEC_Result>(TEEC_ERROR_GENERIC)
                                              : std::nullopt;
        });
    Qiva_key_metadata metadata{};
    EXPECT_EQ(libQIVA_GetMetaData(1, &metadata), QIVA_OK);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(metadata.genus, kGenusKey32);
    Qiva_status status{};
    EXPECT_EQ(libQIVA_GetStatus(&status), QIVA_OK);
    EXPECT_EQ(status.container_attribute_word, 0xFFFF);

    tee().set_override(nullptr);
    EXPECT_EQ(apply(build(full_key_set(1))), QIVA_OK);
}

TEST_F(Lifecycle, TwentyFirstFailureOverwritesTheFirstAtTheTopOfTheRing) {
    qiva_init();
    // Twenty failures of GetVIN, then one of GetTrainingCounter.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(libQIVA_GetVIN(nullptr), QIVA_ERROR_GENERAL);
    }
    const auto& history = core_state().error_history;
    EXPECT_EQ(core_state().history_index, 0);
    EXPECT_EQ(history[38], 15);
    EXPECT_EQ(history[0], 15);

    EXPECT_EQ(libQIVA_GetTrainingCounter(nullptr), QIVA_ERROR_GENERAL);
    EXPECT_EQ(core_state().history_index, 38);
    EXPECT_EQ(history[38], 13);
    EXPECT_EQ(history[39], 1);
    EXPECT_EQ(history[36], 15);
    EXPECT_EQ(core_state().last_results[12], 1);
    // Successes only touch the last results.
    std::uint16_t counter = 0;
    EXPECT_EQ(libQIVA_GetTrainingCounter(&counter), QIVA_OK);
    EXPECT_EQ(core_state().last_results[12], 0);
    EXPECT_EQ(core_state().history_index, 38);
}

TEST_F(Lifecycle, ShutdownBlockRefusesHandleDlcWithoutTouchingTheCore) {
    qiva_init();
    const Bytes container = build(full_key_set(1));
    const auto history_before = core_state().error_history;
    const auto last_before = core_state().last_results;
    tee().clear_record();
    ara::phm::clear_recorded_checkpoints();

    qiva_block_critical_tasks(1);
    Lib_qiva lib;
    EXPECT_EQ(lib.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_ERROR_BUSY);
    std::uint8_t response[47] = {};
    std::uint16_t response_length = sizeof(response);
    const std::uint8_t request[] = {0};
    EXPECT_EQ(lib.Debug(request, 1, response, &response_length), QIVA_ERROR_BUSY);

    const std::vector<ara::phm::Checkpoint> expected = {{"qiva-container", 2, 3},
                                                        {"qiva-container", 2, 4}};
    EXPECT_EQ(ara::phm::recorded_checkpoints(), expected);
    EXPECT_EQ(tee().total_commands(), 0U);
    EXPECT_EQ(core_state().error_history, history_before);
    EXPECT_EQ(core_state().last_results, last_before);
    EXPECT_EQ(qiva_isCriticalTaskRunning(), 0U);

    qiva_block_critical_tasks(0);
    EXPECT_EQ(lib.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);
}

// The container may be the very first call of the process: the initialisation it triggers
// must not drop the critical-task flag that shutdown waits on.
TEST_F(Lifecycle, CriticalTaskFlagHoldsWhileAFirstCallContainerIsApplied) {
    const Bytes container = build(full_key_set(1));
    std::atomic<std::uint32_t> seen_during_decrypt{0};
    tee().set_override([&](std::uint32_t command, TEEC_Operation&) -> std::optional<TEEC_Result> {
        if (command == kDecrypt) {
            seen_during_decrypt = qiva_isCriticalTaskRunning();
        }
        return std::nullopt;
    });
    EXPECT_EQ(apply(container), QIVA_OK);
    EXPECT_EQ(seen_during_decrypt.load(), 1U);
    EXPECT_EQ(qiva_isCriticalTaskRunning(), 0U);
}

TEST_F(Lifecycle, RefusedUpdateLockAnswersBusyAndIsRecorded) {
    qiva_init();
    tee().set_override(
        [](std::uint32_t command, TEEC_Operation& operation) -> std::optional<TEEC_Result> {
            if (command == kUpdateLock && operation.params[0].value.a == 1) {
                operation.params[0].value.b = 0;
                return TEEC_SUCCESS;
            }
            return std::nullopt;
        });
    EXPECT_EQ(apply(build(full_key_set(1))), QIVA_ERROR_BUSY);
    EXPECT_EQ(tee().count(kDecrypt), 0U);
    EXPECT_EQ(core_state().error_history[38], 16);
    EXPECT_EQ(core_state().error_history[39], QIVA_ERROR_BUSY);
}

// When the trusted application's host goes away, the next call opens a new session, takes the
// stored block again and keeps what was announced in RAM.
TEST_F(Lifecycle, LostTransportIsReopenedByTheNextCall) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    const std::string id = "PEXOR-ID-0123456789ABCD";
    ASSERT_EQ(libQIVA_AnnouncePexorID(reinterpret_cast<const std::uint8_t*>(id.data())), QIVA_OK);
    const auto fail_once = [](std::uint32_t failing) {
        auto done = std::make_shared<bool>(false);
        return
            [failing, done](std::uint32_t command, TEEC_Operation&) -> std::optional<TEEC_Result> {
                if (command != failing || *done) {
                    return std::nullopt;
                }
                *done = true;
                return TEEC_ERROR_COMMUNICATION;
            };
    };
    tee().set_override(fail_once(kKeyElementGet));
    std::uint8_t buffer[64];
    std::uint32_t length = sizeof(buffer);
    EXPECT_EQ(libQIVA_GetKey(13, &length, buffer), QIVA_ERROR_GENERAL);
    length = sizeof(buffer);
    EXPECT_EQ(libQIVA_GetKey(13, &length, buffer), QIVA_OK);
    EXPECT_EQ(tee().open_attempts(), 2U);
    EXPECT_EQ(std::string(core_state().pexor_id.begin(), core_state().pexor_id.end()), id);

    // Interrupted in the middle of a container: the next one is applied in full.
    tee().set_override(fail_once(kKeyDerive));
    const Bytes next = build(full_key_set(2));
    EXPECT_EQ(apply(next), QIVA_ERROR_GENERAL);
    EXPECT_EQ(apply(next), QIVA_OK);
    EXPECT_EQ(tee().open_attempts(), 3U);
    EXPECT_EQ(libQIVA_IsTypeIdReady(3), QIVA_OK);

    // Noticed by the call's own key-state poll: that call reconnects and runs.
    tee().set_override(fail_once(kKeyStatus));
    EXPECT_EQ(libQIVA_IsTypeIdReady(3), QIVA_OK);
    EXPECT_EQ(tee().open_attempts(), 4U);
}

// The poll worker reaches the trusted application without the core lock, also while the
// core applies containers and closes and reopens its session.
TEST_F(Lifecycle, KeyStatusPollRunsAlongsideTheCore) {
    qiva_init();
    const Bytes first = build(full_key_set(1));
    const Bytes second = build(full_key_set(2));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread poll_worker([&] {
        while (!stop.load()) {
            std::uint32_t counter = 0;
            std::uint32_t length = 0;
            std::uint32_t count = 0;
            std::uint32_t time = 0;
            if (qiva_get_key_status_and_length(&counter, &length, &count, &time) == 1U) {
                ++answered;
            }
            static_cast<void>(qiva_isCriticalTaskRunning());
        }
    });
    EXPECT_EQ(apply(first), QIVA_OK);
    qiva_deinit();
    qiva_init();
    EXPECT_EQ(apply(second), QIVA_OK);
    // A container takes well under a millisecond now: give a slow-starting worker its turn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (answered.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    stop = true;
    poll_worker.join();
    EXPECT_GT(answered.load(), 0);
}

// Takes its own lock around the poll and in the key-state callback, as the service does; a
// callback from inside the poll would deadlock there, so it is counted instead.
struct Service_like_poll {
    std::mutex key_status_mutex;
    int callbacks = 0;
    int callbacks_inside_poll = 0;

    std::uint32_t poll() {
        const std::lock_guard<std::mutex> lock(key_status_mutex);
        std::uint32_t counter = 0;
        std::uint32_t length = 0;
        std::uint32_t count = 0;
        std::uint32_t time = 0;
        return qiva_get_key_status_and_length(&counter, &length, &count, &time);
    }

    static void on_change(void* context) {
        auto* self = static_cast<Service_like_poll*>(context);
        std::unique_lock<std::mutex> lock(self->key_status_mutex, std::try_to_lock);
        if (!lock) {
            ++self->callbacks_inside_poll;
            return;
        }
        ++self->callbacks;
        std::array<std::uint8_t, 256> data{};
        std::uint32_t length = static_cast<std::uint32_t>(data.size());
        std::uint32_t counter = 0;
        static_cast<void>(qiva_get_key_status_and_data(&counter, data.data(), &length));
    }
};

// The trusted application was not there when the core started: the poll brings the core up
// as soon as it is, without an application's call, and leaves a shutdown block in force.
TEST_F(Lifecycle, KeyStatusPollBringsUpTheCoreOnceTheTrustedApplicationIsThere) {
    Service_like_poll service;
    qiva_set_key_state_callback(&service, &Service_like_poll::on_change);
    tee().fail_open(true);
    qiva_init();
    EXPECT_EQ(service.poll(), 0U);
    EXPECT_EQ(tee().open_attempts(), 2U);

    tee().fail_open(false);
    qiva_block_critical_tasks(1);
    record_events();
    EXPECT_EQ(service.poll(), 1U);
    EXPECT_EQ(tee().open_attempts(), 3U);
    EXPECT_TRUE(core_state().initialised);
    EXPECT_EQ(events, (std::vector<Event>{{1, 1}}));
    EXPECT_EQ(service.callbacks_inside_poll, 0);
    EXPECT_EQ(apply(build(full_key_set(1))), QIVA_ERROR_BUSY);
}

// A broken transport (the host restarted) is noticed by the poll, which reconnects, reads the
// block again and then answers, all within the same poll. The key state moved meanwhile; the
// poll sees that itself, so the callback is not called from inside it.
TEST_F(Lifecycle, KeyStatusPollReconnectsALostSession) {
    Service_like_poll service;
    qiva_set_key_state_callback(&service, &Service_like_poll::on_change);
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    const std::uint32_t counter_before = core_state().last_key_state_counter;
    ASSERT_EQ(key_type_notification(3, 1), TEEC_SUCCESS);
    auto broken = std::make_shared<bool>(false);
    tee().set_override(
        [broken](std::uint32_t command, TEEC_Operation&) -> std::optional<TEEC_Result> {
            if (command != kKeyStatus || *broken) {
                return std::nullopt;
            }
            *broken = true;
            return TEEC_ERROR_COMMUNICATION;
        });
    tee().clear_record();
    EXPECT_EQ(service.poll(), 1U);
    EXPECT_EQ(tee().open_attempts(), 2U);
    EXPECT_EQ(tee().count(kPersistentRead), 1U);
    EXPECT_EQ(service.callbacks_inside_poll, 0);
    EXPECT_EQ(core_state().last_key_state_counter, counter_before + 1);
    // The core is in step again: the next call opens nothing and still sees the key set.
    EXPECT_EQ(libQIVA_IsTypeIdReady(3), QIVA_OK);
    EXPECT_EQ(tee().open_attempts(), 2U);
}

TEST_F(Lifecycle, KeyStatusPollLeavesAClosedCoreClosed) {
    qiva_init();
    qiva_deinit();
    Service_like_poll service;
    EXPECT_EQ(service.poll(), 0U);
    EXPECT_EQ(tee().open_attempts(), 1U);
    EXPECT_FALSE(core_state().initialised);
}

TEST_F(Lifecycle, InitialisationReportsAnUntrainedKeySet) {
    record_events();
    qiva_init();
    EXPECT_EQ(events, (std::vector<Event>{{1, 1}}));
    Qiva_status status{};
    EXPECT_EQ(libQIVA_GetStatus(&status), QIVA_OK);
    EXPECT_EQ(status.flags, 0x80 | 0x20);
}

}  // namespace
}  // namespace qiva::core::testing
