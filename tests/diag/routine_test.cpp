// The six routine services on the in-process transport over a fake core: the checks of Start,
// the outcome bytes RequestResults hands out, their failure fills, the log texts, and the
// lifecycle of the stored result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "diag/diag_adapters.h"
#include "platform/com/com_exceptions.h"
#include "platform/log/log_capture.h"
#include "tests/diag/adapter_harness.h"
#include "tests/diag/fake_core.h"
#include "tests/support/case_name.h"

namespace qiva::diag::testing {
namespace {

using ara::log::LogLevel;
using Control = std::array<std::uint8_t, 1>;
using Block16 = std::array<std::uint8_t, 16>;

// The return code of a refused call. It equals error_code() of each UDSServiceFailed class checked
// at the end of this file.
constexpr std::uint8_t error_code = 2;

// Copies at most 16 bytes of text, zero-pads shorter text and drops anything past 16, so "abc"
// becomes 61 62 63 followed by 13 zero bytes.
Block16 block_of(const std::string& text) {
    Block16 block{};
    std::copy_n(text.begin(), std::min(text.size(), block.size()), block.begin());
    return block;
}

// The RequestResults payload of a two-byte record.
Bytes two_bytes(std::uint8_t status, std::uint8_t result) {
    // The result of 0xC00A, 0xC00B and 0xC00F: a status byte and then the result byte.
    return {status, result};
}

// The RequestResults payload of 0xC00C and 0xC00D: three fixed arrays with length fields.
Bytes hash_record(std::uint8_t status, std::uint8_t result, const Bytes& hash) {
    // Length 1 and the status, length 1 and the result, then length 16 and the hash. Each length
    // is a 4-byte big-endian field.
    return concat({{0, 0, 0, 1, status, 0, 0, 0, 1, result, 0, 0, 0, 16}, hash});
}

// The size goes into the low byte of the 4-byte length only. That holds because responses are at
// most 47 bytes; 47 gives 0, 0, 0, 47.
Bytes debug_record(std::uint8_t status, std::uint8_t result, const Bytes& response) {
    const auto size = static_cast<std::uint8_t>(response.size());
    return concat({{status, result, 0, 0, 0, size}, response});
}

// Each test gets its own harness and fake core, so call counts and stored results never carry over
// between tests.
class Routine : public ::testing::Test {
protected:
    Adapter_harness harness_;
    Fake_core core_;
};

// ---------------------------------------------------------------------------------------------
// Start refused by its checks: the core is not called and nothing is stored.

struct Refusal_case {
    // name feeds the case-name generator; error_data is the two serialized bytes of the negative
    // response.
    const char* name;
    Adapter adapter;
    // The complete Start payload, including the control byte.
    Payload start;
    Bytes error_data;
    // The one log line the refusal has to produce, compared as whole text.
    const char* log_text;
};

class Refusal : public Routine, public ::testing::WithParamInterface<Refusal_case> {};

// After a refused Start, RequestResults also fails, with 0x24 0x00, the same bytes that the
// Error_payload test equates to diag::no_result_available. A refusal therefore stores nothing.
TEST_P(Refusal, AnswersTheNegativeResponseWithoutCallingTheCore) {
    const Refusal_case& row = GetParam();
    // Created before offer, so it records everything the adapter logs during the test.
    ara::log::Log_capture log;
    harness_.offer(row.adapter, core_);

    const Method_reply reply = harness_.call(row.adapter, start_id, row.start);
    EXPECT_EQ(reply.return_code, error_code);
    EXPECT_EQ(reply.payload, row.error_data);
    EXPECT_EQ(core_.calls.load(), 0);
    EXPECT_EQ(log.count(row.log_text), 1U);

    const Method_reply results = harness_.call(row.adapter, request_results_id, no_arguments());
    EXPECT_EQ(results.return_code, error_code);
    EXPECT_EQ(results.payload, two_bytes(0x24, 0x00));
}

// Two-byte negative response for a request whose length is outside the accepted range.
const Bytes invalid_length{0x00, 0x13};
// Equal to the serialization of diag::bad_input that the Error_class cases check.
const Bytes bad_input{0x00, 0x31};

// HandleDlc takes 70 to 4090 container bytes, and Debug takes 1 to 13 request bytes. Each size
// just outside is refused here, and the matching edges in the Boundary table pass. Length is
// checked before the control byte: 4091 bytes with control 1 report invalid length, not bad input.
// A nonzero control byte (1, or 0xFF for state) is refused with bad input.
INSTANTIATE_TEST_SUITE_P(
    Checks, Refusal,
    ::testing::Values(
        Refusal_case{"HandleDlc69Bytes", Adapter::handle_dlc, request(std::uint8_t{0}, Bytes(69)),
                     invalid_length, "Routine_handle_dlc_impl::Start ->invalid length"},
        Refusal_case{"HandleDlc4091Bytes", Adapter::handle_dlc,
                     request(std::uint8_t{0}, Bytes(4091)), invalid_length,
                     "Routine_handle_dlc_impl::Start ->invalid length"},
        Refusal_case{"HandleDlcLengthCheckedBeforeControl", Adapter::handle_dlc,
                     request(std::uint8_t{1}, Bytes(4091)), invalid_length,
                     "Routine_handle_dlc_impl::Start ->invalid length"},
        Refusal_case{"HandleDlc70BytesControl1", Adapter::handle_dlc,
                     request(std::uint8_t{1}, Bytes(70)), bad_input,
                     "Routine_handle_dlc_impl::Start ->bad input"},
        Refusal_case{"CheckHashControl1", Adapter::check_verification_hash,
                     request(Control{1}, Block16{}), bad_input,
                     "Routine_check_verification_hash_impl::Start ->bad input"},
        Refusal_case{"IdentityHashControl1", Adapter::identity_hash, request(Control{1}, Block16{}),
                     bad_input, "Routine_get_identity_hash_impl::Start ->bad input"},
        Refusal_case{"PssHashControl1", Adapter::pss_hash, request(std::uint8_t{1}), bad_input,
                     "Routine_get_pss_hash_impl::Start ->bad input"},
        Refusal_case{"StateControlFF", Adapter::state, request(std::uint8_t{0xFF}), bad_input,
                     "Routine_get_status_impl::Start ->bad input"},
        Refusal_case{"DebugEmptyRequest", Adapter::debug, request(std::uint8_t{0}, Bytes{}),
                     invalid_length, "Routine_debug_impl::Start ->invalid length"},
        Refusal_case{"Debug14Bytes", Adapter::debug, request(std::uint8_t{0}, Bytes(14)),
                     invalid_length, "Routine_debug_impl::Start ->invalid length"},
        Refusal_case{"Debug13BytesControl1", Adapter::debug, request(std::uint8_t{1}, Bytes(13)),
                     bad_input, "Routine_debug_impl::Start ->bad input"}),
    qiva::testing::Case_name());

// ---------------------------------------------------------------------------------------------
// Requests at the edges of the checks reach the core with their bytes unchanged.

struct Boundary_case {
    // core_input is the bytes the fake core has to receive: the container, hash, challenge or
    // debug request.
    const char* name;
    Adapter adapter;
    Payload start;
    Bytes core_input;
};

class Boundary : public Routine, public ::testing::WithParamInterface<Boundary_case> {};

// Start answers with code 0 and an empty payload. The core is called once, and gets the request
// bytes without the control byte, unchanged.
TEST_P(Boundary, ReachesTheCore) {
    const Boundary_case& row = GetParam();
    harness_.offer(row.adapter, core_);

    const Method_reply reply = harness_.call(row.adapter, start_id, row.start);
    EXPECT_EQ(reply.return_code, 0);
    EXPECT_TRUE(reply.payload.empty());
    EXPECT_EQ(core_.calls.load(), 1);
    EXPECT_EQ(core_.input(), row.core_input);
}

// Bytes 1, 8, 15 and so on (i × 7 + 1, kept to 8 bits), so a dropped, repeated or shifted byte
// changes the comparison.
Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7U + 1U);
    }
    return bytes;
}

// The accepted edges: the shortest and longest container and debug request, and 16-byte blocks for
// the hash and the challenge.
INSTANTIATE_TEST_SUITE_P(
    Checks, Boundary,
    ::testing::Values(Boundary_case{"HandleDlc70Bytes", Adapter::handle_dlc,
                                    request(std::uint8_t{0}, counting(70)), counting(70)},
                      Boundary_case{"HandleDlc4090Bytes", Adapter::handle_dlc,
                                    request(std::uint8_t{0}, counting(4090)), counting(4090)},
                      Boundary_case{"CheckHash", Adapter::check_verification_hash,
                                    request(Control{0}, block_of("0123456789abcdef")),
                                    bytes_of("0123456789abcdef")},
                      Boundary_case{"IdentityHashChallenge", Adapter::identity_hash,
                                    request(Control{0}, block_of("challenge-bytes!")),
                                    bytes_of("challenge-bytes!")},
                      Boundary_case{"Debug1Byte", Adapter::debug,
                                    request(std::uint8_t{0}, Bytes{0}), Bytes{0}},
                      Boundary_case{"Debug13Bytes", Adapter::debug,
                                    request(std::uint8_t{0}, counting(13)), counting(13)}),
    qiva::testing::Case_name());

// ---------------------------------------------------------------------------------------------
// What the core answered shows in RequestResults, byte for byte; Start is positive either way.

struct Outcome_case {
    // results is the complete RequestResults payload expected after a Start that reached the core.
    const char* name;
    Adapter adapter;
    Payload start;
    // Sets the fake core's answer before the adapter is offered.
    std::function<void(Fake_core&)> core;
    Bytes results;
};

class Outcome : public Routine, public ::testing::WithParamInterface<Outcome_case> {};

// Start answers positively whatever the core returned. The core's outcome shows up only in
// RequestResults.
TEST_P(Outcome, IsStoredAndHandedOut) {
    const Outcome_case& row = GetParam();
    row.core(core_);
    harness_.offer(row.adapter, core_);

    const Method_reply start = harness_.call(row.adapter, start_id, row.start);
    EXPECT_EQ(start.return_code, 0);
    EXPECT_TRUE(start.payload.empty());

    const Method_reply results = harness_.call(row.adapter, request_results_id, no_arguments());
    EXPECT_EQ(results.return_code, 0);
    EXPECT_EQ(results.payload, row.results);
}

// With the default empty output the core writes nothing, and the adapter's buffers keep what it
// put there.
auto answers(Qiva_result result, Bytes output = {}) {
    return [result, output](Fake_core& core) {
        core.result = result;
        core.output = output;
    };
}

// Exactly 16 characters, so it fills the hash field completely.
const Bytes hash_bytes = bytes_of("identity-hash-16");
// The fill the hash routines hand out in place of the hash when the core fails.
const Bytes ff16 = filled(16, 0xFF);
// 100 bytes, inside the 70 to 4090 bytes HandleDlc accepts.
const Payload dlc_start = request(std::uint8_t{0}, Bytes(100, 0x5A));
// Control 0 with an all-zero 16-byte block, used for both the hash check and the identity hash.
const Payload hash_start = request(Control{0}, Block16{});
const Payload control_start = request(std::uint8_t{0});
// One zero byte, the shortest request Debug accepts.
const Payload debug_start = request(std::uint8_t{0}, Bytes{0});

// Each field has a distinct value, so any reordering in the reply can be traced. The flags are
// 0xA0 and the word is 0x1234.
Qiva_status sample_status() {
    return Qiva_status{0x01, 0x30, 0xA0, 0x00, 0x0A, 0x0B, 0x0C, 0x1234};
}

// The result byte is the core result's low 8 bits, so 0x1FE becomes 0xFE. Status 0x24 goes with 0,
// with the missing-key result (36) of HandleDlc and with the mismatch result (33) of the hash
// check. Any other result gets 0x14, for example malformatted 31, corrupted key data 22,
// precondition 24 and general 1. On failure the state record becomes 0xFF in every field except
// the word, which reads 0x00FF.
INSTANTIATE_TEST_SUITE_P(
    Results, Outcome,
    ::testing::Values(
        Outcome_case{"HandleDlcAccepted", Adapter::handle_dlc, dlc_start, answers(0),
                     two_bytes(0x24, 0)},
        Outcome_case{"HandleDlcMissingKeyCountsAsSuccess", Adapter::handle_dlc, dlc_start,
                     answers(QIVA_ERROR_DLC_MISSING_KEY), two_bytes(0x24, 36)},
        Outcome_case{"HandleDlcMalformed", Adapter::handle_dlc, dlc_start,
                     answers(QIVA_ERROR_DLC_MALFORMATTED), two_bytes(0x14, 31)},
        Outcome_case{"HandleDlcResultKeepsLow8Bits", Adapter::handle_dlc, dlc_start, answers(0x1FE),
                     two_bytes(0x14, 0xFE)},
        Outcome_case{"CheckHashEqual", Adapter::check_verification_hash, hash_start, answers(0),
                     two_bytes(0x24, 0)},
        Outcome_case{"CheckHashMismatchCountsAsSuccess", Adapter::check_verification_hash,
                     hash_start, answers(QIVA_ERROR_DLC_VERIFICATION_MISMATCH),
                     two_bytes(0x24, 33)},
        Outcome_case{"CheckHashCorrupted", Adapter::check_verification_hash, hash_start,
                     answers(QIVA_ERROR_CORRUPTED_KEY_DATA), two_bytes(0x14, 22)},
        Outcome_case{"IdentityHash", Adapter::identity_hash, hash_start, answers(0, hash_bytes),
                     hash_record(0x24, 0, hash_bytes)},
        // The core may leave scratch bytes in the hash; the tester must see the fill.
        Outcome_case{"IdentityHashFailureFill", Adapter::identity_hash, hash_start,
                     answers(QIVA_ERROR_PRECONDITION_NOT_MET, hash_bytes),
                     hash_record(0x14, 24, ff16)},
        Outcome_case{"PssHash", Adapter::pss_hash, control_start, answers(0, hash_bytes),
                     hash_record(0x24, 0, hash_bytes)},
        Outcome_case{"PssHashFailureFill", Adapter::pss_hash, control_start,
                     answers(QIVA_ERROR_GENERAL, hash_bytes), hash_record(0x14, 1, ff16)},
        Outcome_case{"StateReordered",
                     Adapter::state,
                     control_start,
                     [](Fake_core& core) { core.status = sample_status(); },
                     {0x24, 0, 0x01, 0x30, 0x0A, 0x0B, 0x0C, 0x12, 0x34, 0xA0, 0x00}},
        Outcome_case{"StateFailureFill",
                     Adapter::state,
                     control_start,
                     [](Fake_core& core) {
                         // The core returns real status values along with a failure, so the
                         // expected fill shows that the adapter discards them.
                         core.status = sample_status();
                         core.result = QIVA_ERROR_GENERAL;
                     },
                     {0x14, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF}},
        Outcome_case{"DebugResponse", Adapter::debug, debug_start,
                     [](Fake_core& core) {
                         // Two response bytes, and a reported length of 2 to match.
                         core.output = {0x00, 0x07};
                         core.reported_length = 2;
                     },
                     debug_record(0x24, 0, {0x00, 0x07})},
        // A refused request leaves the length as given: all 47 bytes go out, as the core
        // left them.
        Outcome_case{"DebugRefusedKeepsFullBuffer", Adapter::debug, debug_start,
                     answers(QIVA_ERROR_PRECONDITION_NOT_MET), debug_record(0x14, 24, Bytes(47))},
        Outcome_case{"DebugLengthBeyondBufferIsCut", Adapter::debug, debug_start,
                     [](Fake_core& core) {
                         // The core reports 300 bytes, but only the 47 of the response buffer go
                         // out.
                         core.output = filled(47, 0x41);
                         core.reported_length = 300;
                     },
                     debug_record(0x24, 0, filled(47, 0x41))}),
    qiva::testing::Case_name());

// The core is offered 47 bytes of room for its response.
TEST_F(Routine, DebugOffersTheCoreRoomFor47Bytes) {
    harness_.offer(Adapter::debug, core_);
    harness_.call(Adapter::debug, start_id, debug_start);
    EXPECT_EQ(core_.seen_capacity.load(), 47U);
}

// A failed debug request after a successful one hands out none of the earlier response.
TEST_F(Routine, DebugFailureShowsNothingOfAnEarlierResponse) {
    // The first Start leaves 33 bytes of 0x41 as the stored response.
    harness_.offer(Adapter::debug, core_);
    core_.output = filled(33, 0x41);
    core_.reported_length = 33;
    harness_.call(Adapter::debug, start_id, debug_start);

    // Now the core writes nothing and leaves the length alone. The expected 47 zero bytes show
    // that nothing of the earlier 0x41 bytes is carried into the new result.
    core_.output.clear();
    core_.reported_length.reset();
    core_.result = QIVA_ERROR_PRECONDITION_NOT_MET;
    harness_.call(Adapter::debug, start_id, debug_start);

    const Method_reply results = harness_.call(Adapter::debug, request_results_id, no_arguments());
    EXPECT_EQ(results.payload, debug_record(0x14, 24, Bytes(47)));
}

// ---------------------------------------------------------------------------------------------
// Before any Start there is nothing to hand out.

struct No_result_case {
    // log_text is the one line RequestResults logs when nothing is stored.
    const char* name;
    Adapter adapter;
    const char* log_text;
};

class No_result : public Routine, public ::testing::WithParamInterface<No_result_case> {};

// RequestResults without an earlier Start fails with the no-result bytes and one log line. Cancel
// still answers positively, and the core is never called.
TEST_P(No_result, RequestResultsBeforeStartFails) {
    const No_result_case& row = GetParam();
    ara::log::Log_capture log;
    harness_.offer(row.adapter, core_);

    const Method_reply reply = harness_.call(row.adapter, request_results_id, no_arguments());
    EXPECT_EQ(reply.return_code, error_code);
    EXPECT_EQ(reply.payload, two_bytes(0x24, 0x00));
    EXPECT_EQ(log.count(row.log_text), 1U);

    const Method_reply cancel = harness_.call(row.adapter, cancel_id, no_arguments());
    EXPECT_EQ(cancel.return_code, 0);
    EXPECT_TRUE(cancel.payload.empty());
    EXPECT_EQ(core_.calls.load(), 0);
}

// The CheckHash text is logged under the skeleton's name, while the other five use their
// implementation's name.
INSTANTIATE_TEST_SUITE_P(
    Routines, No_result,
    ::testing::Values(
        No_result_case{"HandleDlc", Adapter::handle_dlc,
                       "Routine_handle_dlc_impl::RequestResults ->no result available"},
        No_result_case{"CheckHash", Adapter::check_verification_hash,
                       "RoutineService_QivaCheckVerificationHashSkeleton::RequestResults ->no "
                       "result available"},
        No_result_case{"IdentityHash", Adapter::identity_hash,
                       "Routine_get_identity_hash_impl::RequestResults ->no result available"},
        No_result_case{"PssHash", Adapter::pss_hash,
                       "Routine_get_pss_hash_impl::RequestResults ->no result available"},
        No_result_case{"State", Adapter::state,
                       "Routine_get_status_impl::RequestResults ->no result available"},
        No_result_case{"Debug", Adapter::debug,
                       "Routine_debug_impl::RequestResults ->no result available"}),
    qiva::testing::Case_name());

// ---------------------------------------------------------------------------------------------
// The stored result: kept across reads, refusals and Cancel; replaced by the next Start that
// reaches the core.

TEST_F(Routine, StoredResultLivesUntilTheNextStartThatReachesTheCore) {
    // The missing-key result is stored with status 0x24.
    harness_.offer(Adapter::handle_dlc, core_);
    core_.result = QIVA_ERROR_DLC_MISSING_KEY;
    ASSERT_EQ(harness_.call(Adapter::handle_dlc, start_id, dlc_start).return_code, 0);

    // RequestResults only reads the stored result, so repeated calls return the same bytes.
    auto results = [&] {
        return harness_.call(Adapter::handle_dlc, request_results_id, no_arguments()).payload;
    };
    EXPECT_EQ(results(), two_bytes(0x24, 36));
    EXPECT_EQ(results(), two_bytes(0x24, 36));

    // The new core result is never seen, because the 69-byte Start is refused before reaching the
    // core.
    core_.result = QIVA_ERROR_DLC_MALFORMATTED;
    EXPECT_EQ(harness_.call(Adapter::handle_dlc, start_id, request(std::uint8_t{0}, Bytes(69)))
                  .return_code,
              error_code);
    // Cancel does not clear the stored result either.
    EXPECT_EQ(harness_.call(Adapter::handle_dlc, cancel_id, no_arguments()).return_code, 0);
    EXPECT_EQ(results(), two_bytes(0x24, 36));

    // Only this Start reaches the core, and it replaces the stored result with malformatted, 31.
    ASSERT_EQ(harness_.call(Adapter::handle_dlc, start_id, dlc_start).return_code, 0);
    EXPECT_EQ(results(), two_bytes(0x14, 31));
}

// ---------------------------------------------------------------------------------------------
// Log texts of Start and RequestResults, with their levels.

struct Log_line {
    // Lines compare on level and text, so a message logged at the wrong level fails even when the
    // text matches.
    LogLevel level;
    std::string text;
    bool operator==(const Log_line& other) const {
        return level == other.level && text == other.text;
    }
};

// Lets failure messages print a line as its level name and the quoted text.
void PrintTo(const Log_line& line, std::ostream* out) {
    *out << ara::log::to_string(line.level) << " \"" << line.text << "\"";
}

// lines is every default-context line expected from Start and then RequestResults, in order.
struct Log_case {
    const char* name;
    Adapter adapter;
    Payload start;
    std::function<void(Fake_core&)> core;
    std::vector<Log_line> lines;
};

class Log_texts : public Routine, public ::testing::WithParamInterface<Log_case> {};

// Raises the level to debug for this test, and restores it afterwards, so the debug lines are
// emitted.
TEST_P(Log_texts, FollowStartAndRequestResults) {
    const Log_case& row = GetParam();
    Log_level debug(LogLevel::kDebug);
    row.core(core_);
    harness_.offer(row.adapter, core_);
    // Created after offer, so anything logged while offering stays out of the comparison.
    ara::log::Log_capture log;

    harness_.call(row.adapter, start_id, row.start);
    harness_.call(row.adapter, request_results_id, no_arguments());

    std::vector<Log_line> lines;
    // Keeps only the default logger's context, so lines from other contexts, such as the
    // communication runtime, do not disturb the comparison.
    for (const ara::log::Record& record : log.records()) {
        if (record.context_id == ara::log::DefaultLogger().context_id()) {
            lines.push_back({record.level, record.text});
        }
    }
    EXPECT_EQ(lines, row.lines);
}

constexpr LogLevel debug_level = LogLevel::kDebug;
constexpr LogLevel error_level = LogLevel::kError;

// Logged bytes end at the first zero byte.
Bytes text_then_zero(const std::string& text, std::size_t size) {
    // The text padded with zeros to size, with a final 'Z'. A logged "input=DLC" then shows that
    // logging stops at the first zero and never reaches the Z.
    Bytes bytes = bytes_of(text);
    bytes.resize(size, 0);
    bytes.back() = 'Z';
    return bytes;
}

// The 0xFF hash fill as it appears in logged text.
const std::string ff_text(16, '\xFF');

// Start logs its input as text up to the first zero, except for the PSS-hash and state routines,
// which take no data. The core call is logged at debug level as "ok" (with res when the routine
// returns a result byte) when it counts as success, and at error level with res when it does not.
// RequestResults logs the status in decimal (36 for 0x24, 20 for 0x14), or the hash or response
// bytes as text. A debug request that starts with a zero byte logs an empty input.
INSTANTIATE_TEST_SUITE_P(
    Routines, Log_texts,
    ::testing::Values(
        Log_case{"HandleDlcSuccess",
                 Adapter::handle_dlc,
                 request(std::uint8_t{0}, text_then_zero("DLC", 80)),
                 answers(QIVA_ERROR_DLC_MISSING_KEY),
                 {{debug_level, "Routine_handle_dlc_impl::Start ->input=DLC"},
                  {debug_level, "Routine_handle_dlc_impl::Start ->libQIVA_HandleDlc: ok, res=36"},
                  {debug_level, "Routine_handle_dlc_impl::RequestResults ->ok, out=36"}}},
        Log_case{"HandleDlcFailure",
                 Adapter::handle_dlc,
                 request(std::uint8_t{0}, text_then_zero("DLC", 80)),
                 answers(QIVA_ERROR_DLC_INVALID_MAC),
                 {{debug_level, "Routine_handle_dlc_impl::Start ->input=DLC"},
                  {error_level, "Routine_handle_dlc_impl::Start ->libQIVA_HandleDlc: res=30"},
                  {debug_level, "Routine_handle_dlc_impl::RequestResults ->ok, out=20"}}},
        Log_case{
            "CheckHashSuccess",
            Adapter::check_verification_hash,
            request(Control{0}, block_of("0123456789abcdef")),
            answers(QIVA_ERROR_DLC_VERIFICATION_MISMATCH),
            {{debug_level, "Routine_check_verification_hash_impl::Start ->input=0123456789abcdef"},
             {debug_level,
              "Routine_check_verification_hash_impl::Start ->libQIVA_CheckVerificationHash: "
              "ok, res=33"},
             {debug_level,
              "RoutineService_QivaCheckVerificationHashSkeleton::RequestResults ->ok, out=36"}}},
        Log_case{
            "CheckHashFailure",
            Adapter::check_verification_hash,
            request(Control{0}, block_of("abc")),
            answers(QIVA_ERROR_BUSY),
            {{debug_level, "Routine_check_verification_hash_impl::Start ->input=abc"},
             {error_level,
              "Routine_check_verification_hash_impl::Start ->libQIVA_CheckVerificationHash: "
              "res=23"},
             {debug_level,
              "RoutineService_QivaCheckVerificationHashSkeleton::RequestResults ->ok, out=20"}}},
        Log_case{
            "IdentityHashSuccess",
            Adapter::identity_hash,
            request(Control{0}, block_of("challenge-bytes!")),
            answers(0, hash_bytes),
            {{debug_level, "Routine_get_identity_hash_impl::Start ->input=challenge-bytes!"},
             {debug_level, "Routine_get_identity_hash_impl::Start ->libQIVA_GetIdentityHash: ok"},
             {debug_level,
              "Routine_get_identity_hash_impl::RequestResults ->ok, out=identity-hash-16"}}},
        Log_case{
            "IdentityHashFailure",
            Adapter::identity_hash,
            request(Control{0}, block_of("challenge-bytes!")),
            answers(QIVA_ERROR_PRECONDITION_NOT_MET),
            {{debug_level, "Routine_get_identity_hash_impl::Start ->input=challenge-bytes!"},
             {error_level,
              "Routine_get_identity_hash_impl::Start ->libQIVA_GetIdentityHash: res=24"},
             {debug_level, "Routine_get_identity_hash_impl::RequestResults ->ok, out=" + ff_text}}},
        Log_case{"PssHashSuccess",
                 Adapter::pss_hash,
                 control_start,
                 answers(0, hash_bytes),
                 {{debug_level, "Routine_get_pss_hash_impl::Start ->libQIVA_GetPssHash: ok"},
                  {debug_level,
                   "Routine_get_pss_hash_impl::RequestResults ->ok, out=identity-hash-16"}}},
        Log_case{"PssHashFailure",
                 Adapter::pss_hash,
                 control_start,
                 answers(QIVA_ERROR_GENERAL),
                 {{error_level, "Routine_get_pss_hash_impl::Start ->libQIVA_GetPssHash: res=1"},
                  {debug_level, "Routine_get_pss_hash_impl::RequestResults ->ok, out=" + ff_text}}},
        Log_case{"StateSuccess",
                 Adapter::state,
                 control_start,
                 answers(0),
                 {{debug_level, "Routine_get_status_impl::Start ->libQIVA_GetStatus: ok"},
                  {debug_level, "Routine_get_status_impl::RequestResults ->ok, out=36"}}},
        Log_case{"StateFailure",
                 Adapter::state,
                 control_start,
                 answers(QIVA_ERROR_GENERAL),
                 {{error_level, "Routine_get_status_impl::Start ->libQIVA_GetStatus: res=1"},
                  {debug_level, "Routine_get_status_impl::RequestResults ->ok, out=20"}}},
        Log_case{"DebugSuccess",
                 Adapter::debug,
                 request(std::uint8_t{0}, bytes_of("QR")),
                 [](Fake_core& core) {
                     // The response is two characters, so RequestResults logs "out=OK".
                     core.output = bytes_of("OK");
                     core.reported_length = 2;
                 },
                 {{debug_level, "Routine_debug_impl::Start ->input=QR"},
                  {debug_level, "Routine_debug_impl::Start ->libQIVA_Debug: ok"},
                  {debug_level, "Routine_debug_impl::RequestResults ->ok, out=OK"}}},
        Log_case{"DebugFailure",
                 Adapter::debug,
                 request(std::uint8_t{0}, Bytes{0, 'x'}),
                 answers(QIVA_ERROR_PRECONDITION_NOT_MET),
                 {{debug_level, "Routine_debug_impl::Start ->input="},
                  {error_level, "Routine_debug_impl::Start ->libQIVA_Debug: res=24"},
                  {debug_level, "Routine_debug_impl::RequestResults ->ok, out="}}}),
    qiva::testing::Case_name());

// ---------------------------------------------------------------------------------------------
// The error classes of the six interfaces.

namespace diag = zet::services::diag;

struct Error_case {
    const char* name;
    // Builds the exception afresh for each run, as a pointer to the common base class.
    std::function<std::unique_ptr<ac::com::cpp_binding::Application_error_exception>()> make;
    const char* what;
};

class Error_class : public ::testing::TestWithParam<Error_case> {};

// Returns a factory for the interface's UDSServiceFailed carrying the given two-byte negative
// response.
template <typename Interface>
auto failed(diag::Uds_negative_response data) {
    return [data] { return std::make_unique<typename Interface::UDSServiceFailed>(data); };
}

// Each interface's exception names the interface and code 2 in what(), reports error code 2, and
// serializes exactly the two bytes of diag::bad_input.
TEST_P(Error_class, NamesItsInterfaceAndCarriesTheTwoBytes) {
    const Error_case& row = GetParam();
    const auto error = row.make();
    EXPECT_STREQ(error->what(), row.what);
    EXPECT_EQ(error->error_code(), 2);
    Payload data;
    error->serialize_data(data);
    EXPECT_EQ(data, (Bytes{0x00, 0x31}));
}

INSTANTIATE_TEST_SUITE_P(
    Routines, Error_class,
    ::testing::Values(
        Error_case{
            "HandleDlc",
            failed<diag::r_c00a::RoutineService_QivaHandleDownloadcontainer>(diag::bad_input),
            "RoutineService_QivaHandleDownloadcontainer::UDSServiceFailed::2"},
        Error_case{"CheckHash",
                   failed<diag::r_c00b::RoutineService_QivaCheckVerificationHash>(diag::bad_input),
                   "RoutineService_QivaCheckVerificationHash::UDSServiceFailed::2"},
        Error_case{"IdentityHash",
                   failed<diag::r_c00c::RoutineService_QivaGetIdentityHash>(diag::bad_input),
                   "RoutineService_QivaGetIdentityHash::UDSServiceFailed::2"},
        Error_case{"PssHash", failed<diag::r_c00d::RoutineService_QivaGetPssHash>(diag::bad_input),
                   "RoutineService_QivaGetPssHash::UDSServiceFailed::2"},
        Error_case{"State", failed<diag::r_c00f::RoutineService_QivaGetState>(diag::bad_input),
                   "RoutineService_QivaGetState::UDSServiceFailed::2"},
        Error_case{"Debug", failed<diag::r_0648::RoutineService_QivaDebug>(diag::bad_input),
                   "RoutineService_QivaDebug::UDSServiceFailed::2"}),
    qiva::testing::Case_name());

// Building from a payload reads two bytes back into the negative response. A one-byte payload
// throws out_of_range instead of reading past the end.
TEST(Error_payload, ReadsBothBytesBackAndRefusesAShortPayload) {
    using Failed = diag::r_c00a::RoutineService_QivaHandleDownloadcontainer::UDSServiceFailed;
    EXPECT_EQ(Failed(Payload{0x24, 0x00}).data(), diag::no_result_available);
    EXPECT_THROW(Failed(Payload{0x24}), std::out_of_range);
}

}  // namespace
}  // namespace qiva::diag::testing
