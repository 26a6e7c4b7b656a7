// The four data-identifier services on the in-process transport over a fake core: the reply
// bytes for what the core answered, also when it failed, and the list buffer's bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "tests/diag/adapter_harness.h"
#include "tests/diag/fake_core.h"
#include "tests/support/case_name.h"

namespace qiva::diag::testing {
namespace {

// One row: the name for the case-name generator, the service, how the fake core answers, and the
// complete reply payload expected.
struct Read_case {
    const char* name;
    Adapter adapter;
    std::function<void(Fake_core&)> core;
    Bytes reply;
};

class Read : public ::testing::TestWithParam<Read_case> {
protected:
    Adapter_harness harness_;
    Fake_core core_;
};

// The fake core is set up before the adapter is offered, so its answers are in place from the
// first call.
TEST_P(Read, RepliesWithTheCoreResultAndData) {
    const Read_case& row = GetParam();
    row.core(core_);
    harness_.offer(row.adapter, core_);

    const Method_reply reply = harness_.call(row.adapter, read_id, no_arguments());
    EXPECT_EQ(reply.return_code, 0);
    EXPECT_EQ(reply.payload, row.reply);
    // Each read makes exactly one core call; a retry or a second query would raise this count.
    EXPECT_EQ(core_.calls.load(), 1);
}

// Sets three things the adapter sees: the result, the bytes written into the adapter's buffer, and
// the length written back through the in/out parameter.
auto core_lists(Qiva_result result, Bytes output, std::uint32_t length) {
    return [result, output, length](Fake_core& core) {
        core.result = result;
        core.output = output;
        core.reported_length = length;
    };
}

// Bytes 1, 2, 3 and so on, wrapping after 255, so a shifted or cut copy does not match.
Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i + 1U);
    }
    return bytes;
}

// 17 characters, exactly filling the 17-byte VIN field.
const Bytes vin = bytes_of("WDB12345678901234");

// A list reply is the result byte, a count byte, a 4-byte big-endian length, then the bytes. On
// success the count is length / 4 for the key list (12 gives 3) and length / 2 for missing keys
// (10 gives 5). On failure the count is the length's low byte. A reported 2000 gives a count of
// 2000 & 0xFF = 0xD0, while both the length field and the data stop at 1024 (0x0400). The result
// codes here: SMALL_BUFFER is 25, GENERAL is 1, BUSY is 23.
INSTANTIATE_TEST_SUITE_P(
    Replies, Read,
    ::testing::Values(
        Read_case{"KeyListThreeEntries", Adapter::key_list, core_lists(0, counting(12), 12),
                  concat({{0x00, 3, 0, 0, 0, 12}, counting(12)})},
        // On failure the count is the length itself, and the bytes are what the buffer holds.
        Read_case{"KeyListFailureKeepsLength", Adapter::key_list,
                  core_lists(QIVA_ERROR_SMALL_BUFFER, counting(12), 12),
                  concat({{25, 12, 0, 0, 0, 12}, counting(12)})},
        // A core reporting the size it would need must not make the reply read past the
        // 1024-byte buffer.
        Read_case{"KeyListNeededLengthBeyondBuffer", Adapter::key_list,
                  core_lists(QIVA_ERROR_SMALL_BUFFER, filled(1024, 0x77), 2000),
                  concat({{25, 2000 & 0xFF, 0, 0, 0x04, 0x00}, filled(1024, 0x77)})},
        Read_case{"KeyListCountKeepsLow8Bits", Adapter::key_list,
                  core_lists(0, filled(1024, 0x01), 1024),
                  concat({{0x00, 0x00, 0, 0, 0x04, 0x00}, filled(1024, 0x01)})},
        Read_case{"MissingKeysFiveEntries", Adapter::missing_keys, core_lists(0, counting(10), 10),
                  concat({{0x00, 5, 0, 0, 0, 10}, counting(10)})},
        Read_case{"MissingKeysNone", Adapter::missing_keys, core_lists(0, {}, 0),
                  Bytes{0x00, 0, 0, 0, 0, 0}},
        Read_case{"MissingKeysFailureWithoutData", Adapter::missing_keys,
                  core_lists(QIVA_ERROR_GENERAL, {}, 0), Bytes{0x01, 0, 0, 0, 0, 0}},
        Read_case{"Vin", Adapter::vin, [](Fake_core& core) { core.output = vin; },
                  concat({{0, 0, 0, 1, 0x00, 0, 0, 0, 17}, vin})},
        Read_case{"VinFailureSendsZeros", Adapter::vin,
                  [](Fake_core& core) { core.result = QIVA_ERROR_BUSY; },
                  concat({{0, 0, 0, 1, 23, 0, 0, 0, 17}, Bytes(17)})},
        Read_case{"TrainingCounter", Adapter::training_counter,
                  [](Fake_core& core) { core.training_counter = 0x0102; }, Bytes{0x00, 0x01, 0x02}},
        Read_case{"TrainingCounterFailure", Adapter::training_counter,
                  [](Fake_core& core) { core.result = QIVA_ERROR_GENERAL; },
                  Bytes{0x01, 0x00, 0x00}}),
    qiva::testing::Case_name());

TEST_F(Read, ListsOfferTheCore1024Bytes) {
    // Both list services hand the core a 1024-byte buffer through the in/out length.
    for (Adapter adapter : {Adapter::key_list, Adapter::missing_keys}) {
        harness_.offer(adapter, core_);
        // Reset before each call, so the previous adapter's value cannot satisfy the check.
        core_.seen_capacity = 0;
        harness_.call(adapter, read_id, no_arguments());
        EXPECT_EQ(core_.seen_capacity.load(), 1024U) << service_id(adapter);
    }
}

TEST_F(Read, CancelAnswersAtOnce) {
    // Cancel answers with code 0 and an empty payload on all four services and never reaches the
    // core, so calls stays 0 across the whole loop.
    for (Adapter adapter :
         {Adapter::vin, Adapter::training_counter, Adapter::missing_keys, Adapter::key_list}) {
        harness_.offer(adapter, core_);
        const Method_reply reply = harness_.call(adapter, cancel_id, no_arguments());
        EXPECT_EQ(reply.return_code, 0) << service_id(adapter);
        EXPECT_TRUE(reply.payload.empty());
    }
    EXPECT_EQ(core_.calls.load(), 0);
}

}  // namespace
}  // namespace qiva::diag::testing
