// The debug routine: request checks, the authenticated mask change and the read-outs it opens.
#include <gtest/gtest.h>

#include <array>

#include "core/core_state.h"
#include "tee/ta/crypto_profile.h"
#include "tests/core/core_fixture.h"
#include "tests/support/case_name.h"

namespace qiva::core::testing {
namespace {

// Outcome of one call: the result and the bytes the routine reported.
struct Debug_answer {
    Qiva_result result;
    Bytes response;
};

// Calls the routine with a 0xEE-filled buffer of capacity bytes (64 unless given). The answer is
// trimmed to the returned length only for OK and GENERAL; any other result gives an empty
// response.
Debug_answer debug(const Bytes& request, std::uint16_t capacity = 64) {
    Bytes response(capacity, 0xEE);
    std::uint16_t length = capacity;
    const Qiva_result result = libQIVA_Debug(
        request.data(), static_cast<std::uint16_t>(request.size()), response.data(), &length);
    response.resize(result == QIVA_OK || result == QIVA_ERROR_GENERAL ? length : 0);
    return {result, response};
}

class Debug_routine : public Core_fixture {
public:
    // Sub-function 1 with the MAC of bytes 1..4 under the root key (or a damaged one).
    Bytes mask_request(std::uint16_t sequence, std::uint8_t operation, std::uint8_t bit,
                       bool good_mac = true) const {
        // Layout: sub-function 1, the sequence big-endian (0x0102 gives 0x01, 0x02), operation and
        // bit. Then come the first 8 bytes of the HMAC-SHA256 over bytes 1..4, making 13 bytes in
        // all.
        Bytes request = {1, static_cast<std::uint8_t>(sequence >> 8U),
                         static_cast<std::uint8_t>(sequence), operation, bit};
        Bytes mac;
        EXPECT_TRUE(tee::crypto::hmac_sha256(Bytes(root_key().begin(), root_key().end()),
                                             Bytes(request.begin() + 1, request.end()), mac));
        request.insert(request.end(), mac.begin(), mac.begin() + 8);
        // Flipping the low bit of byte 12, the last MAC byte, spoils the MAC while the request
        // stays well formed.
        if (!good_mac) {
            request[12] = static_cast<std::uint8_t>(request[12] ^ 0x01U);
        }
        return request;
    }

    void open_all() {
        // Sequence 1 with operation 0x81 sets all six mask bits (63). This works only while the
        // debug counter is still 0.
        const Debug_answer answer = debug(mask_request(1, 0x81, 0));
        ASSERT_EQ(answer.result, QIVA_OK);
        ASSERT_EQ(answer.response[1], 63);
    }
};

struct Refusal_case {
    const char* name;
    Bytes request;
    std::uint16_t capacity;
};

void PrintTo(const Refusal_case& c, std::ostream* out) {
    *out << c.name;
}

class Debug_refusals : public Debug_routine, public ::testing::WithParamInterface<Refusal_case> {};

// Refused requests leave the response untouched.
TEST_P(Debug_refusals, AnswerPreconditionNotMet) {
    qiva_init();
    const Refusal_case& c = GetParam();
    Bytes response(c.capacity, 0xEE);
    std::uint16_t length = c.capacity;
    // An empty case still passes a non-null pointer with length 0. The refusal therefore comes
    // from the request checks rather than the null check, which answers GENERAL.
    const std::uint8_t empty = 0;
    const std::uint8_t* request = c.request.empty() ? &empty : c.request.data();
    EXPECT_EQ(libQIVA_Debug(request, static_cast<std::uint16_t>(c.request.size()), response.data(),
                            &length),
              QIVA_ERROR_PRECONDITION_NOT_MET);
    // A refusal leaves the length and every 0xEE byte as they were.
    EXPECT_EQ(length, c.capacity);
    EXPECT_EQ(response, Bytes(c.capacity, 0xEE));
}

// Capacity 47 makes sure only the named defect causes the refusal; ResponseBufferTooSmall shows
// that 46 is too little even for sub-function 0. Sub-function 2 is refused because the start mask
// 3 does not permit it.
INSTANTIATE_TEST_SUITE_P(Core, Debug_refusals,
                         ::testing::Values(Refusal_case{"EmptyRequest", {}, 47},
                                           Refusal_case{"UnknownSubFunction", {6}, 47},
                                           Refusal_case{"WrongLength", {0, 0}, 47},
                                           Refusal_case{"QueryWithoutSelector", {5}, 47},
                                           Refusal_case{"QueryWithUnknownSelector", {5, 4}, 47},
                                           Refusal_case{"NotPermittedByTheMask", {2}, 47},
                                           Refusal_case{"ResponseBufferTooSmall", {0}, 46}),
                         qiva::testing::Case_name());

TEST_F(Debug_routine, NullArgumentsAnswerGeneral) {
    std::uint8_t response[47];
    std::uint16_t length = sizeof(response);
    const std::uint8_t request[] = {0};
    // A null pointer answers GENERAL rather than PRECONDITION_NOT_MET, even before qiva_init.
    EXPECT_EQ(libQIVA_Debug(nullptr, 1, response, &length), QIVA_ERROR_GENERAL);
    EXPECT_EQ(libQIVA_Debug(request, 1, nullptr, &length), QIVA_ERROR_GENERAL);
    EXPECT_EQ(libQIVA_Debug(request, 1, response, nullptr), QIVA_ERROR_GENERAL);
}

struct Mask_case {
    const char* name;
    std::uint16_t sequence;  // the counter starts at 0, so 1 is the expected one
    std::uint8_t operation;
    std::uint8_t bit;
    bool good_mac;
    std::uint8_t status;
    Qiva_result result;
    std::uint8_t mask;
};

void PrintTo(const Mask_case& c, std::ostream* out) {
    *out << c.name;
}

class Mask_change : public Debug_routine, public ::testing::WithParamInterface<Mask_case> {};

TEST_P(Mask_change, IsAcceptedOnlyWithTheNextSequenceAndACorrectMac) {
    qiva_init();
    const Mask_case& c = GetParam();
    const Debug_answer answer = debug(mask_request(c.sequence, c.operation, c.bit, c.good_mac));
    EXPECT_EQ(answer.result, c.result);
    // Accepted or not, the answer is 33 bytes: status, mask, then 31 zero bytes.
    ASSERT_EQ(answer.response.size(), 33U);
    EXPECT_EQ(answer.response[0], c.status);
    EXPECT_EQ(answer.response[1], c.mask);
    EXPECT_EQ(Bytes(answer.response.begin() + 2, answer.response.end()), Bytes(31, 0));

    // Status 0 marks acceptance. WrongMac answers QIVA_OK with status 244, so the result alone
    // does not show acceptance.
    const bool accepted = c.status == 0;
    const Debug_answer counter = debug({0});
    // Sub-function 0 reads the counter big-endian. It moves from 0 to 1 only when the change was
    // accepted.
    EXPECT_EQ(counter.response, (Bytes{0, static_cast<std::uint8_t>(accepted ? 1 : 0)}));
    Qiva_status status{};
    EXPECT_EQ(libQIVA_GetStatus(&status), QIVA_OK);
    // Status flag 0x40 is set exactly when the mask differs from its start value 3.
    EXPECT_EQ((status.flags & 0x40) != 0, c.mask != 3);
}

// SetBit ORs in bit 4, so 3 | 16 = 19. ClearBit clears bit 2, which 3 does not have, so the mask
// stays 3. Every refused case leaves 3.
INSTANTIATE_TEST_SUITE_P(
    Core, Mask_change,
    ::testing::Values(Mask_case{"OpenAll", 1, 0x81, 0, true, 0, QIVA_OK, 63},
                      Mask_case{"SetBit", 1, 1, 4, true, 0, QIVA_OK, 3 | 16},
                      Mask_case{"ClearBit", 1, 2, 2, true, 0, QIVA_OK, 3},
                      Mask_case{"WrongMac", 1, 0x81, 0, false, 244, QIVA_OK, 3},
                      Mask_case{"ReplayedSequence", 0, 0x81, 0, true, 241, QIVA_ERROR_GENERAL, 3},
                      Mask_case{"UnknownOperation", 1, 3, 2, true, 242, QIVA_ERROR_GENERAL, 3},
                      Mask_case{"BitOutOfRange", 1, 1, 6, true, 243, QIVA_ERROR_GENERAL, 3}),
    qiva::testing::Case_name());

// The debug counter is persisted; the mask is RAM only and back to 3 after a restart.
TEST_F(Debug_routine, CounterSurvivesARestartButTheMaskDoesNot) {
    // open_all uses sequence 1, and the 0x82 request uses sequence 2 and brings the mask back to
    // 3. After the restart the counter reads 2, and sub-function 2 is refused under the start
    // mask.
    open_all();
    ASSERT_EQ(debug(mask_request(2, 0x82, 0)).response[1], 3);
    qiva_deinit();
    qiva_init();
    EXPECT_EQ(debug({0}).response, (Bytes{0, 2}));
    EXPECT_EQ(debug({2}).result, QIVA_ERROR_PRECONDITION_NOT_MET);
}

// At its last value the counter stays: wrapping to 0 would make every request seen since the
// first one valid again.
TEST_F(Debug_routine, CounterStopsAtItsLastValue) {
    qiva_init();
    // Set directly, so that one accepted request with sequence 0xFFFF brings the counter to its
    // last value.
    core_state().block.debug_counter = 0xFFFE;
    ASSERT_EQ(debug(mask_request(0xFFFF, 0x81, 0)).result, QIVA_OK);
    qiva_deinit();
    qiva_init();
    EXPECT_EQ(debug({0}).response, (Bytes{0xFF, 0xFF}));
    // Neither the wrapped values 0 and 1 nor a repeat of 0xFFFF is accepted. Each is answered as a
    // replay (241), and the mask stays 3.
    for (const std::uint16_t sequence :
         {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{0xFFFF}}) {
        const Debug_answer answer = debug(mask_request(sequence, 0x81, 0));
        EXPECT_EQ(answer.result, QIVA_ERROR_GENERAL) << sequence;
        EXPECT_EQ(answer.response.at(0), 241) << sequence;
        EXPECT_EQ(answer.response.at(1), 3) << sequence;
    }
    EXPECT_EQ(debug({0}).response, (Bytes{0xFF, 0xFF}));
}

TEST_F(Debug_routine, ErrorHistoryReadsNewestFirstAndWrapsAround) {
    qiva_init();
    open_all();
    // Only the status byte comes back, because nothing has failed yet.
    EXPECT_EQ(debug({3}).response, (Bytes{0}));
    // 21 failures: GetVIN first, then 19 of GetTrainingCounter, then GetVerificationHash.
    libQIVA_GetVIN(nullptr);
    for (int i = 0; i < 19; ++i) {
        libQIVA_GetTrainingCounter(nullptr);
    }
    libQIVA_GetVerificationHash(nullptr);
    const Bytes history = debug({3}).response;
    // 41 bytes: a status and 20 pairs of operation id and result. The 21st failure therefore
    // pushes the oldest pair out.
    ASSERT_EQ(history.size(), 41U);
    // Newest first: GetVerificationHash (14) leads, then the GetTrainingCounter failures (13).
    EXPECT_EQ(Bytes(history.begin() + 1, history.begin() + 5), (Bytes{14, 1, 13, 1}));
    // The oldest surviving pair closes the read-out; the overwritten GetVIN pair is gone.
    EXPECT_EQ(Bytes(history.end() - 2, history.end()), (Bytes{13, 1}));
    // No byte 15 appears at all, so GetVIN's pair is gone entirely.
    EXPECT_EQ(std::count(history.begin() + 1, history.end(), 15), 0);

    // Sub-function 2 keeps one last result per operation, at the byte of its id. GetVIN's failure
    // therefore survives there after the history dropped it.
    const Bytes last = debug({2}).response;
    ASSERT_EQ(last.size(), 19U);
    EXPECT_EQ(last[15], 1);  // GetVIN
    EXPECT_EQ(last[14], 1);  // GetVerificationHash
}

TEST_F(Debug_routine, StateReadOuts) {
    qiva_init();
    open_all();
    const std::string id = "PEXOR-ID-0123456789ABCD";
    libQIVA_AnnouncePexorID(reinterpret_cast<const std::uint8_t*>(id.data()));

    EXPECT_EQ(debug({4, 1}).response, (Bytes{0, 0, 28, 0, 29, 0, 0, 0, 1}));
    const Bytes vins = debug({4, 2}).response;
    ASSERT_EQ(vins.size(), 35U);
    // With no VIN announced, all 34 bytes after the status read '-'.
    EXPECT_EQ(Bytes(vins.begin() + 1, vins.end()), Bytes(34, '-'));
    const Bytes ids = debug({4, 3}).response;
    ASSERT_EQ(ids.size(), 47U);
    // Selector 3 echoes the announced 23-character id at bytes 1..23 of a 47-byte answer.
    EXPECT_EQ(std::string(ids.begin() + 1, ids.begin() + 24), id);
    // Selector 4 answers status 0 and 16 bytes of 0xFF while no hash has been checked.
    Bytes never_checked(17, 0xFF);
    never_checked[0] = 0;
    EXPECT_EQ(debug({4, 4}).response, never_checked);
    EXPECT_EQ(debug({4, 5}).response, (Bytes{0, 2}));  // never trained
    // An unknown state selector is answered, not refused, with the single status byte 241.
    EXPECT_EQ(debug({4, 9}).response, (Bytes{241}));
}

TEST_F(Debug_routine, QueriesRunTheOperationsTheyName) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    open_all();
    // Query 1 takes a big-endian type id (0x02F0 is 752) and answers with a status byte only.
    EXPECT_EQ(debug({5, 1, 0x02, 0xF0}).response, (Bytes{0}));                  // 752 ready
    EXPECT_EQ(debug({5, 1, 0x00, 0x02}).response, (Bytes{20}));                 // 2 not configured
    // Query 2 answers a status byte followed by four metadata bytes, which are zero when the type
    // id is not configured.
    EXPECT_EQ(debug({5, 2, 0x00, 0x03}).response, (Bytes{0, 17, 0, 1, 0x80}));  // derived key
    EXPECT_EQ(debug({5, 2, 0x00, 0x02}).response, (Bytes{20, 0, 0, 0, 0}));
    // Query 3 returns a status and the 16-byte key-set hash, which CheckVerificationHash then
    // accepts.
    const Bytes hash = debug({5, 3}).response;
    ASSERT_EQ(hash.size(), 17U);
    EXPECT_EQ(hash[0], 0);
    EXPECT_EQ(libQIVA_CheckVerificationHash(hash.data() + 1), QIVA_OK);
}

}  // namespace
}  // namespace qiva::core::testing
