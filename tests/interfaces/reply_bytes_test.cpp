// What the services make of a successful core answer, and what they hand the core, checked
// on the wire against a scripted core: list and item lengths, fixed records, narrowed counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/interfaces/fake_core_services.h"
#include "tests/support/case_name.h"

namespace qiva::interfaces::testing {
namespace {

// One scripted reply row: arrange sets up the fake core (nullptr keeps its defaults), and the code
// and payload are what the client must receive.
struct Reply_case {
    std::string name;
    const char* service_id;
    std::uint16_t method_id;
    Bytes request;
    std::function<void(Fake_core&)> arrange;
    std::uint8_t reply_code;
    Bytes reply_payload;
};

class Reply_bytes : public Fake_core_services, public ::testing::WithParamInterface<Reply_case> {};

TEST_P(Reply_bytes, FollowTheCoreAnswer) {
    const Reply_case& row = GetParam();
    if (row.arrange) {
        row.arrange(core_);
    }
    Service_client client(row.service_id);
    const Method_reply reply = client.call(row.method_id, row.request);
    EXPECT_EQ(reply.return_code, row.reply_code);
    EXPECT_EQ(reply.payload, row.reply_payload);
    // Each case must reach the core exactly once, so no service retries or skips the call.
    EXPECT_EQ(core_.calls.load(), 1);
}

// output is what the core writes; length, when given, is the length it reports, so a row can
// report more or less than it wrote.
auto with_output(Bytes output, std::optional<std::uint32_t> length = std::nullopt) {
    return [output, length](Fake_core& core) {
        core.output = output;
        core.reported_length = length;
    };
}

// Ten bytes: two whole 4-byte key records and two bytes left over, or, within a reported length of
// 5, two whole 2-byte ids and one stray byte.
const Bytes kList{0x00, 0x01, 0x00, 0x02, 0x03, 0x00, 0xFF, 0xFE, 0x07, 0x08};
// The request encoding of type id 0x0203, which the capacity test checks arrives at the core
// unchanged.
const Bytes kTypeId = request(std::uint16_t{0x0203});
// The return code the services give when the core's answer cannot be passed on.
constexpr std::uint8_t kGeneral = 1;

// Worked rows: MissingKeysIgnorePartialId reports 5 bytes, which hold two 2-byte ids and a stray
// byte, so only 0x0001 and 0x0002 go out; KeyOfReturnedLength writes 40 bytes but reports 32, and
// the reply carries 32; reported lengths past the buffer (1028 for the key list, 1025 for data,
// 4097 for Debug against its 4096-byte buffer) give kGeneral with no payload; the status row's
// values come out as version and format, flags and reserved, three attribute bytes and the
// big-endian word.
INSTANTIATE_TEST_SUITE_P(
    Answers, Reply_bytes,
    ::testing::Values(
        Reply_case{"EmptyKeyList",
                   DiagServices::service_id,
                   DiagServices::GetKeyList::method_id,
                   {},
                   with_output({}),
                   0,
                   length_field(0)},
        // 10 bytes hold two 4-byte records; the 2 left over are not an entry.
        Reply_case{"KeyListIgnoresPartialRecord",
                   DiagServices::service_id,
                   DiagServices::GetKeyList::method_id,
                   {},
                   with_output(kList),
                   0,
                   concat({length_field(16),
                           length_field(4),
                           {0x00, 0x01, 0x00, 0x02},
                           length_field(4),
                           {0x03, 0x00, 0xFF, 0xFE}})},
        Reply_case{"MissingKeysIgnorePartialId",
                   DiagServices::service_id,
                   DiagServices::GetMissingKeyList::method_id,
                   {},
                   with_output(kList, 5),
                   0,
                   concat({length_field(4), {0x00, 0x01, 0x00, 0x02}})},
        Reply_case{"KeyListLongerThanItsBuffer",
                   DiagServices::service_id,
                   DiagServices::GetKeyList::method_id,
                   {},
                   with_output(kList, 1028),
                   kGeneral,
                   {}},
        Reply_case{"EmptyDebugResponse", DiagServices::service_id, DiagServices::Debug::method_id,
                   request(Bytes{0}), with_output({}), 0, length_field(0)},
        Reply_case{"DebugResponse", DiagServices::service_id, DiagServices::Debug::method_id,
                   request(Bytes{0}), with_output({0xAB, 0xCD}), 0,
                   concat({length_field(2), {0xAB, 0xCD}})},
        Reply_case{"DebugResponseLongerThanItsBuffer",
                   DiagServices::service_id,
                   DiagServices::Debug::method_id,
                   request(Bytes{0}),
                   with_output({1}, 4097),
                   kGeneral,
                   {}},
        Reply_case{"ZeroStatusKeepsItsShape",
                   DiagServices::service_id,
                   DiagServices::GetStatus::method_id,
                   {},
                   nullptr,
                   0,
                   concat({length_field(17),
                           {0, 0},
                           length_field(2),
                           {0, 0},
                           length_field(3),
                           {0, 0, 0},
                           {0, 0}})},
        Reply_case{"StatusFieldsInOrder",
                   DiagServices::service_id,
                   DiagServices::GetStatus::method_id,
                   {},
                   [](Fake_core& core) { core.status = {1, 0x30, 0x80, 0x7F, 4, 5, 6, 0xA1B2}; },
                   0,
                   concat({length_field(17),
                           {1, 0x30},
                           length_field(2),
                           {0x80, 0x7F},
                           length_field(3),
                           {4, 5, 6},
                           {0xA1, 0xB2}})},
        Reply_case{"TrainingCounterWithoutLengthField",
                   DiagServices::service_id,
                   DiagServices::GetTrainingCounter::method_id,
                   {},
                   nullptr,
                   0,
                   {0x12, 0x34}},
        Reply_case{"Vin",
                   DiagServices::service_id,
                   DiagServices::GetQivaVIN::method_id,
                   {},
                   with_output(Bytes(17, 'V')),
                   0,
                   concat({length_field(17), Bytes(17, 'V')})},
        Reply_case{"HandleDlcWithoutData",
                   DiagServices::service_id,
                   DiagServices::HandleDlc::method_id,
                   request(Bytes(70, 0)),
                   nullptr,
                   0,
                   {}},
        Reply_case{"KeyOfReturnedLength", TypeIdAccess::service_id, TypeIdAccess::GetKey::method_id,
                   kTypeId, with_output(Bytes(40, 0x5A), 32), 0,
                   concat({length_field(32), Bytes(32, 0x5A)})},
        Reply_case{"EmptyCertificate", TypeIdAccess::service_id,
                   TypeIdAccess::GetCertificate::method_id, kTypeId, with_output({}), 0,
                   length_field(0)},
        Reply_case{"DataLongerThanItsBuffer",
                   TypeIdAccess::service_id,
                   TypeIdAccess::GetData::method_id,
                   kTypeId,
                   with_output({1, 2}, 1025),
                   kGeneral,
                   {}},
        Reply_case{"MetaDataFourBytes",
                   TypeIdAccess::service_id,
                   TypeIdAccess::GetMetaData::method_id,
                   kTypeId,
                   [](Fake_core& core) {
                       // Version 0x0102, attributes 0x10 and genus 33 come out as four bare bytes,
                       // with the version's high byte first.
                       core.metadata = {0x0102, 0x10, 33};
                   },
                   0,
                   {0x01, 0x02, 0x10, 33}},
        Reply_case{"ReadyWithoutData",
                   TypeIdAccess::service_id,
                   TypeIdAccess::IsTypeIdReady::method_id,
                   kTypeId,
                   nullptr,
                   0,
                   {}},
        Reply_case{"VerificationHash",
                   ApplServices::service_id,
                   ApplServices::GetVerificationHash::method_id,
                   {},
                   with_output(Bytes(16, 0xC3)),
                   0,
                   concat({length_field(16), Bytes(16, 0xC3)})}),
    qiva::testing::Case_name());

// What the core is given: the type id, the buffer capacities, and sizes in the core's
// narrower counts.
TEST_F(Fake_core_services, CoreGetsTypeIdCapacitiesAndSizes) {
    // Item readers and the missing-key list get 1024-byte buffers and Debug a 4096-byte one, and
    // the type id arrives as it was sent.
    Service_client type_ids(TypeIdAccess::service_id);
    EXPECT_EQ(type_ids.call(TypeIdAccess::GetKey::method_id, kTypeId).return_code, 0);
    EXPECT_EQ(core_.last_type_id, 0x0203);
    EXPECT_EQ(core_.last_capacity, 1024U);

    Service_client diag(DiagServices::service_id);
    EXPECT_EQ(diag.call(DiagServices::GetMissingKeyList::method_id).return_code, 0);
    EXPECT_EQ(core_.last_capacity, 1024U);
    // A 4090-byte container reaches the core with its full length.
    EXPECT_EQ(diag.call(DiagServices::HandleDlc::method_id, request(Bytes(4090, 1))).return_code,
              0);
    EXPECT_EQ(core_.last_input_length, 4090U);
    EXPECT_EQ(diag.call(DiagServices::Debug::method_id, request(Bytes(13, 1))).return_code, 0);
    EXPECT_EQ(core_.last_input_length, 13U);
    EXPECT_EQ(core_.last_capacity, 4096U);
}

// A debug request too long for the core's 16-bit count must not reach it as the short
// request that a wrapped count would describe.
TEST_F(Fake_core_services, OversizedDebugRequestIsNotCutToAShortOne) {
    Service_client diag(DiagServices::service_id);
    // 0x10001 bytes would wrap to a count of 1 in 16 bits; the core must see the largest count,
    // 0xFFFF, instead.
    EXPECT_EQ(diag.call(DiagServices::Debug::method_id, request(Bytes(0x10000 + 1, 0))).return_code,
              0);
    EXPECT_EQ(core_.last_input_length, 0xFFFFU);
}

// Requests the decoder refuses never reach the core.
TEST_F(Fake_core_services, UndecodableRequestsAreRefusedBeforeTheCore) {
    Service_client diag(DiagServices::service_id);
    // A 15-byte hash where 16 bytes are needed, a container length of 5 with no bytes after it,
    // and a 1-byte type id are each refused with 0x80.
    const Bytes short_hash = concat({length_field(15), Bytes(15, 0)});
    EXPECT_EQ(diag.call(DiagServices::CheckVerificationHash::method_id, short_hash).return_code,
              0x80);
    EXPECT_EQ(diag.call(DiagServices::HandleDlc::method_id, length_field(5)).return_code, 0x80);
    Service_client type_ids(TypeIdAccess::service_id);
    EXPECT_EQ(type_ids.call(TypeIdAccess::GetKey::method_id, {0x02}).return_code, 0x80);
    // The call counter stays at zero, showing the decoder stopped all three requests.
    EXPECT_EQ(core_.calls.load(), 0);
}

// The reply trace at debug level shows what went out; for a key that is only its length.
TEST_F(Fake_core_services, KeyReadsAreTracedWithTheirLengthOnly) {
    // 0xA1, 0xB2 and 0xC3 are 161, 178 and 195 in the decimal trace, so the absence of 161 from
    // the key reply shows the key bytes were not logged.
    core_.output = {0xA1, 0xB2, 0xC3};
    Service_client type_ids(TypeIdAccess::service_id);
    ASSERT_EQ(type_ids.call(TypeIdAccess::GetKey::method_id, kTypeId).return_code, 0);
    ASSERT_EQ(type_ids.call(TypeIdAccess::GetData::method_id, kTypeId).return_code, 0);
    // Only COM traces of outgoing method responses are kept, one for each of the two calls, in
    // call order.
    const auto traces = capture_.texts("COM");
    std::vector<std::string> replies;
    std::copy_if(traces.begin(), traces.end(), std::back_inserter(replies),
                 [](const std::string& text) {
                     return text.find("Method_call_response_tx") != std::string::npos;
                 });
    ASSERT_EQ(replies.size(), 2U);
    // The key reply traces only its length, 3.
    EXPECT_NE(replies[0].find(R"("2_data":{"1_generated_type":{"1_length":3}})"), std::string::npos)
        << replies[0];
    EXPECT_EQ(replies[0].find("161"), std::string::npos) << replies[0];
    // The data reply traces its bytes in full.
    EXPECT_NE(replies[1].find(R"({"1_vector":[161,178,195]})"), std::string::npos) << replies[1];
}

}  // namespace
}  // namespace qiva::interfaces::testing
