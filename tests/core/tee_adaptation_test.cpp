// What the core sends to the trusted application and how it reads the answers.
#include <gtest/gtest.h>

#include <cstring>

#include "core/core_state.h"
#include "tests/core/core_fixture.h"
#include "tests/support/case_name.h"

namespace qiva::core::testing {
namespace {

using Tee_adaptation = Core_fixture;

// qiva_init opens the session. The test compares the destination UUID field by field against fixed
// values, checks the login method and checks value.a of the first open parameter.
TEST_F(Tee_adaptation, SessionOpensOnTheTrustedApplicationWithPublicLogin) {
    qiva_init();
    const TEEC_UUID uuid = tee().last_uuid();
    EXPECT_EQ(uuid.timeLow, 0xe24ce29cU);
    EXPECT_EQ(uuid.timeMid, 0x3d2b);
    EXPECT_EQ(uuid.timeHiAndVersion, 0x835c);
    const std::uint8_t node[8] = {0x66, 0x9e, 0x92, 0xfc, 0xba, 0x35, 0x43, 0xa9};
    EXPECT_EQ(std::memcmp(uuid.clockSeqAndNode, node, 8), 0);
    EXPECT_EQ(tee().last_login(), TEEC_LOGIN_PUBLIC);
    EXPECT_EQ(tee().last_open_value().a, 11U);
}

TEST_F(Tee_adaptation, KeyStatusPollDeliversCounterLengthAndStatistics) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    std::uint32_t counter = 0;
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    std::uint32_t time = 0;
    EXPECT_EQ(qiva_get_key_status_and_length(&counter, &length, &count, &time), 1U);
    EXPECT_NE(counter, 0U);
    // One 4-byte record per after-list entry, 29 of them. Each record holds a little-endian type
    // id in bytes 0 and 1 and then two counts.
    EXPECT_EQ(length, 29U * 4U);
    EXPECT_GT(count, 0U);

    Bytes data(length);
    std::uint32_t data_counter = 0;
    std::uint32_t data_length = length;
    EXPECT_EQ(qiva_get_key_status_and_data(&data_counter, data.data(), &data_length), 1U);
    EXPECT_EQ(data_counter, counter);
    EXPECT_EQ(data_length, length);
    // One container: every type id was notified once before and once after.
    for (std::size_t offset = 0; offset < data.size(); offset += 4) {
        // For example, the bytes 0x03 and 0x00 give type id 3.
        const auto type_id = static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8U));
        // Type id 0 has an after-notifier but no before-notifier (29 after against 28 before), so
        // its before count stays 0.
        EXPECT_EQ(data[offset + 2], type_id == 0 ? 0 : 1) << "type id " << type_id;
        EXPECT_EQ(data[offset + 3], 1) << "type id " << type_id;
    }
}

// A transport failure zeroes counter and length but leaves the statistics as the caller passed
// them: 77 and 78 come back unchanged.
TEST_F(Tee_adaptation, FailedKeyStatusPollLeavesStatisticsAlone) {
    qiva_init();
    tee().set_override([](std::uint32_t command, TEEC_Operation&) -> std::optional<TEEC_Result> {
        return command == kKeyStatus ? std::optional<TEEC_Result>(TEEC_ERROR_COMMUNICATION)
                                     : std::nullopt;
    });
    std::uint32_t counter = 5;
    std::uint32_t length = 5;
    std::uint32_t count = 77;
    std::uint32_t time = 78;
    EXPECT_EQ(qiva_get_key_status_and_length(&counter, &length, &count, &time), 0U);
    EXPECT_EQ(counter, 0U);
    EXPECT_EQ(length, 0U);
    EXPECT_EQ(count, 77U);
    EXPECT_EQ(time, 78U);
}

// The core was never initialised here. The poll answers 0 and sends no command at all.
TEST_F(Tee_adaptation, KeyStatusPollWithoutSessionAnswersNothing) {
    std::uint32_t counter = 5;
    std::uint32_t length = 5;
    std::uint32_t count = 0;
    std::uint32_t time = 0;
    EXPECT_EQ(qiva_get_key_status_and_length(&counter, &length, &count, &time), 0U);
    EXPECT_EQ(counter, 0U);
    EXPECT_EQ(tee().total_commands(), 0U);
}

struct Job_case {
    const char* name;
    // std::nullopt selects the branch in which the override fails the command at transport level.
    std::optional<std::uint8_t> job_code;  // else the command fails at transport level
    Qiva_result expected;
};

void PrintTo(const Job_case& c, std::ostream* out) {
    *out << c.name;
}

class Job_codes : public Core_fixture, public ::testing::WithParamInterface<Job_case> {};

TEST_P(Job_codes, MapToCoreResults) {
    // A full key set is applied first, so the forced job code alone decides the result for key 13.
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    const Job_case& c = GetParam();
    if (c.job_code) {
        tee().force_job_code(kKeyElementGet, *c.job_code);
    } else {
        tee().set_override(
            [](std::uint32_t command, TEEC_Operation& operation) -> std::optional<TEEC_Result> {
                if (command != kKeyElementGet) {
                    return std::nullopt;
                }
                operation.params[2].value.a = 32;  // must not be taken over
                return TEEC_ERROR_COMMUNICATION;
            });
    }
    Bytes buffer(64);
    std::uint32_t length = 64;
    EXPECT_EQ(libQIVA_GetKey(13, &length, buffer.data()), c.expected);
    // Every failed mapping resets the caller's length to 0, including the transport case where the
    // override left 32 in params[2].
    if (c.expected != QIVA_OK) {
        EXPECT_EQ(length, 0U);
    }
}

// Several job codes share result 1, and so do an unknown code (11) and the transport failure.
INSTANTIATE_TEST_SUITE_P(
    Core, Job_codes,
    ::testing::Values(Job_case{"NotOk", 1, 1}, Job_case{"Busy", 2, 50},
                      Job_case{"SmallBuffer", 3, 25}, Job_case{"EntropyExhaustion", 4, 1},
                      Job_case{"QueueFull", 5, 51}, Job_case{"KeyReadFail", 6, 21},
                      Job_case{"KeyWriteFail", 7, 53}, Job_case{"KeyNotAvailable", 8, 1},
                      Job_case{"KeyNotValid", 9, 1}, Job_case{"KeySizeMismatch", 10, 54},
                      Job_case{"UnknownCode", 11, 1},
                      Job_case{"TransportFailure", std::nullopt, 1}),
    qiva::testing::Case_name());

// Collects value[0].a and value[0].b of each key-type notification, in the order sent. In the
// expected lists a second value of 1 marks a before-notification and 0 an after-notification.
std::vector<std::pair<std::uint32_t, std::uint32_t>> notifications(const Scripted_backend& tee) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;
    for (const Recorded_command& command : tee.commands()) {
        if (command.command == kKeyTypeNotification) {
            sent.emplace_back(command.values[0].a, command.values[0].b);
        }
    }
    return sent;
}

// Before-notifications go out as items are stored; after-notifications follow at the end,
// by type id, and the type-id-0 one closes them.
TEST_F(Tee_adaptation, NotificationsFrameTheStoredItems) {
    dlc::Key_set set = full_key_set(1);
    set.entries.resize(3);  // root key, 3 and 10; the rest goes missing
    qiva_init();
    tee().clear_record();
    // The notifications for the items that were stored are still sent, and closed, even though the
    // container fails for the missing keys.
    ASSERT_EQ(apply(build(set)), QIVA_ERROR_DLC_MISSING_KEY);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {3, 1}, {10, 1}, {1, 1}, {1, 0}, {3, 0}, {10, 0}, {0, 0}};
    EXPECT_EQ(notifications(tee()), expected);
}

// Items are addressed by their type id; a derive source that is not configured goes out as
// the slot number past the table and the trusted application does not know it.
TEST_F(Tee_adaptation, KeyIdsAreTypeIdsAndAnUnconfiguredSourceIsSentUnchanged) {
    qiva_init();
    const Bytes derive = entry(3, 1, kGenusKey16, dlc::kDeriveAttribute, Bytes{0x00, 0x02});
    tee().clear_record();
    // The trusted application does not know the source slot, so the container fails with a general
    // error.
    EXPECT_EQ(apply(seal(header(1, 1), derive)), QIVA_ERROR_GENERAL);
    bool copy_seen = false;
    for (const Recorded_command& command : tee().commands()) {
        // Selects the copy commands carrying the two fixed values in slots 1 and 2, skipping those
        // whose source is the root key 1. The remaining copy must name 29, the first slot number
        // past the table.
        if (command.command == kKeyElementCopy && command.values[1].b == 24577 &&
            command.values[2].b == 30579 && command.values[2].a != 1) {
            EXPECT_EQ(command.values[2].a, 29U);
            copy_seen = true;
        }
    }
    EXPECT_TRUE(copy_seen);

    tee().clear_record();
    ASSERT_EQ(apply(build(full_key_set(2))), QIVA_OK);
    for (const Recorded_command& command : tee().commands()) {
        // value[2].a is the key id. With a full key set it is only ever 1, 3 or 10 and above.
        if (command.command == kKeySetValid) {
            const std::uint32_t key = command.values[2].a;
            EXPECT_TRUE(key == 1 || key == 3 || key >= 10) << key;
        }
    }
}

TEST_F(Tee_adaptation, VersionQueryNamesBothSides) {
    qiva_init();
    const char* ta_version = nullptr;
    const char* library_version = nullptr;
    EXPECT_EQ(qiva_get_tee_version(&ta_version, &library_version), TEEC_SUCCESS);
    ASSERT_NE(ta_version, nullptr);
    EXPECT_GT(std::strlen(ta_version), 0U);
    // The library side is compared exactly. The trusted application's string only has to be
    // non-empty.
    EXPECT_STREQ(library_version, "1.33.0");
}

}  // namespace
}  // namespace qiva::core::testing
