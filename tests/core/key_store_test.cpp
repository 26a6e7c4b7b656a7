// Reads by type id, the key-set hash operations and the diagnostic queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "core/busy_flag.h"
#include "core/core_state.h"
#include "core/notifier_lists.h"
#include "tee/ta/crypto_profile.h"
#include "tests/core/core_fixture.h"
#include "tests/support/case_name.h"
#include "tools/qiva-dlc/key_set_hash.h"

namespace qiva::core::testing {
namespace {

using Key_store = Core_fixture;

using Read_function = Qiva_result (*)(std::uint16_t, std::uint32_t*, std::uint8_t*);

// One read scenario: the reader, the type id, whether the full set is applied first, the buffer
// capacity, and the expected result and length.
struct Read_case {
    const char* name;
    Read_function read;
    std::uint16_t type_id;
    bool with_container;
    std::uint32_t capacity;
    Qiva_result expected;
    std::uint32_t expected_length;
};

void PrintTo(const Read_case& c, std::ostream* out) {
    *out << c.name;
}

// Expected lengths follow full_key_set: certificate 15 carries 120 bytes, data 99 carries 20, and
// derived elliptic key 11 reads as 32. Every failing case expects length 0.
const Read_case kReadCases[] = {
    // The root key counts as present before any container, so the set's state decides.
    {"RootKeyBeforeAnyContainer", &libQIVA_GetKey, 1, false, 64, QIVA_ERROR_CORRUPTED_KEY_DATA, 0},
    {"CertificateOfUnconfiguredTypeId", &libQIVA_GetCertificate, 2, true, 64,
     QIVA_ERROR_INVALID_TYPEID, 0},
    {"CertificateNotYetStored", &libQIVA_GetCertificate, 600, false, 64, QIVA_ERROR_INVALID_TYPEID,
     0},
    {"CertificateOfAKey", &libQIVA_GetCertificate, 13, true, 64, QIVA_ERROR_UNEXPECTED_GENUS, 0},
    {"DataOfACertificate", &libQIVA_GetData, 15, true, 256, QIVA_ERROR_UNEXPECTED_GENUS, 0},
    {"KeyOfData", &libQIVA_GetKey, 99, true, 64, QIVA_ERROR_UNEXPECTED_GENUS, 0},
    {"KeyIntoTooSmallBuffer", &libQIVA_GetKey, 13, true, 8, QIVA_ERROR_SMALL_BUFFER, 0},
    {"Certificate", &libQIVA_GetCertificate, 15, true, 256, QIVA_OK, 120},
    {"Data", &libQIVA_GetData, 99, true, 256, QIVA_OK, 20},
    {"EllipticKey", &libQIVA_GetKey, 11, true, 64, QIVA_OK, 32},
};

class Reads : public Core_fixture, public ::testing::WithParamInterface<Read_case> {};

TEST_P(Reads, AnswerByRecordAndKeySetState) {
    const Read_case& c = GetParam();
    qiva_init();
    if (c.with_container) {
        ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    }
    // Recording starts after the container, so only the read's own events count.
    record_events();
    Bytes buffer(c.capacity);
    std::uint32_t length = c.capacity;
    EXPECT_EQ(c.read(c.type_id, &length, buffer.data()), c.expected);
    EXPECT_EQ(length, c.expected_length);
    // Only an unknown type id raises event 0 with status 1. Genus mismatches, short buffers and
    // successes raise none.
    const bool reports_missing = c.expected == QIVA_ERROR_INVALID_TYPEID;
    const std::vector<Event> expected_events =
        reports_missing ? std::vector<Event>{{0, 1}} : std::vector<Event>{};
    EXPECT_EQ(events, expected_events);
}

INSTANTIATE_TEST_SUITE_P(Core, Reads, ::testing::ValuesIn(kReadCases), qiva::testing::Case_name());

TEST_F(Key_store, ReadGuards) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    std::uint8_t buffer[64] = {};
    std::uint32_t length = sizeof(buffer);
    // A null length or null buffer answers GENERAL, and a null buffer still zeroes the length.
    EXPECT_EQ(libQIVA_GetKey(13, nullptr, buffer), QIVA_ERROR_GENERAL);
    EXPECT_EQ(libQIVA_GetKey(13, &length, nullptr), QIVA_ERROR_GENERAL);
    EXPECT_EQ(length, 0U);

    // An operation running inside the core keeps every read out.
    ASSERT_TRUE(try_set_busy());
    length = sizeof(buffer);
    Qiva_key_metadata metadata{};
    EXPECT_EQ(libQIVA_GetKey(13, &length, buffer), QIVA_ERROR_BUSY);
    EXPECT_EQ(length, 0U);
    EXPECT_EQ(libQIVA_GetMetaData(13, &metadata), QIVA_ERROR_BUSY);
    EXPECT_EQ(libQIVA_IsTypeIdReady(13), QIVA_ERROR_BUSY);
    EXPECT_EQ(libQIVA_GetKeyList(&length, buffer), QIVA_ERROR_BUSY);
    clear_busy();
    length = sizeof(buffer);
    EXPECT_EQ(libQIVA_GetKey(13, &length, buffer), QIVA_OK);
}

TEST_F(Key_store, MetaDataAndReadiness) {
    // The fields are prefilled with 1 to show that the call overwrites them. Type 600 is
    // configured but not yet stored, so it reads OK with version and genus 0.
    Qiva_key_metadata metadata{1, 1, 1};
    EXPECT_EQ(libQIVA_GetMetaData(600, &metadata), QIVA_OK);
    EXPECT_EQ(metadata.version, 0);
    EXPECT_EQ(metadata.genus, 0);
    // Root key type 1 has its genus even before any container.
    EXPECT_EQ(libQIVA_GetMetaData(1, &metadata), QIVA_OK);
    EXPECT_EQ(metadata.genus, kGenusKey32);
    record_events();
    // GetMetaData reports an unknown type id without raising an event, unlike IsTypeIdReady below.
    EXPECT_EQ(libQIVA_GetMetaData(2, &metadata), QIVA_ERROR_INVALID_TYPEID);
    EXPECT_TRUE(events.empty());
    // Type id 0 is not in the set, yet it follows the set's state: corrupted before any container,
    // OK after one.
    EXPECT_EQ(libQIVA_IsTypeIdReady(0), QIVA_ERROR_CORRUPTED_KEY_DATA);

    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    EXPECT_EQ(libQIVA_IsTypeIdReady(0), QIVA_OK);
    EXPECT_EQ(libQIVA_IsTypeIdReady(769), QIVA_OK);
    record_events();
    EXPECT_EQ(libQIVA_IsTypeIdReady(2), QIVA_ERROR_INVALID_TYPEID);
    EXPECT_EQ(events, (std::vector<Event>{{0, 1}}));
}

TEST_F(Key_store, CheckVerificationHashComparesWithTheKeySet) {
    const dlc::Key_set set = full_key_set(1);
    ASSERT_EQ(apply(build(set)), QIVA_OK);
    // The tool's expected hash over the same set and root key must match.
    auto hash = dlc::expected_key_set_hash(set, root_key());
    EXPECT_EQ(libQIVA_CheckVerificationHash(hash.data()), QIVA_OK);
    // Flipping the top bit of byte 15 causes a mismatch. The core still stores the submitted hash
    // as the last checked one.
    hash[15] = static_cast<std::uint8_t>(hash[15] ^ 0x80U);
    EXPECT_EQ(libQIVA_CheckVerificationHash(hash.data()), QIVA_ERROR_DLC_VERIFICATION_MISMATCH);
    EXPECT_TRUE(std::equal(hash.begin(), hash.end(), core_state().last_checked_hash.begin()));
}

TEST_F(Key_store, KeyListReportsTheSizeNeededWhenTheBufferIsShort) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    std::uint8_t buffer[8] = {};
    // Five bytes hold one 4-byte entry, so that entry is written (type id 1, version 1) and bytes
    // 4..7 stay 0. length then reports 28 entries times 4, which is 112.
    std::uint32_t length = 5;
    EXPECT_EQ(libQIVA_GetKeyList(&length, buffer), QIVA_ERROR_SMALL_BUFFER);
    EXPECT_EQ(length, 28U * 4U);
    EXPECT_EQ((Bytes{buffer, buffer + 8}), (Bytes{0, 1, 0, 1, 0, 0, 0, 0}));
    // The failure lands as the newest pair, at bytes 38 and 39 of the stored history: operation 8
    // followed by the result.
    EXPECT_EQ(core_state().error_history[38], 8);
    EXPECT_EQ(core_state().error_history[39], QIVA_ERROR_SMALL_BUFFER);

    // With the full set nothing is missing, so capacity 0 is enough and length stays 0.
    length = 0;
    EXPECT_EQ(libQIVA_GetMissingKeyList(&length, buffer), QIVA_OK);
    EXPECT_EQ(length, 0U);
    EXPECT_EQ(libQIVA_GetMissingKeyList(nullptr, buffer), QIVA_ERROR_GENERAL);
}

Bytes hmac(const dlc::Root_key& key, const Bytes& data) {
    // HMAC-SHA256 under the root key, cut to 16 bytes, the size of the core's hashes.
    Bytes mac;
    EXPECT_TRUE(tee::crypto::hmac_sha256(Bytes(key.begin(), key.end()), data, mac));
    mac.resize(16);
    return mac;
}

TEST_F(Key_store, PssHashIsTheRootKeyMacOfItsLabel) {
    std::uint8_t hash[16] = {};
    EXPECT_EQ(libQIVA_GetPssHash(hash), QIVA_OK);
    // The core MACs this fixed label; no container or qiva_init is needed first.
    const std::string label = "HCGE_GFT_Ocrn";
    EXPECT_EQ(Bytes(hash, hash + 16), hmac(root_key(), Bytes(label.begin(), label.end())));
}

TEST_F(Key_store, IdentityHashNeedsTheIdentificationString) {
    const dlc::Key_set set = full_key_set(1);
    ASSERT_EQ(apply(build(set)), QIVA_OK);
    std::uint8_t challenge[16];
    std::fill(std::begin(challenge), std::end(challenge), 0xC1);
    std::uint8_t result[16] = {};
    // Without an announced identification string the hash is refused.
    EXPECT_EQ(libQIVA_GetIdentityHash(result, challenge), QIVA_ERROR_PRECONDITION_NOT_MET);

    const std::string id = "PEXOR-ID-0123456789ABCD";
    ASSERT_EQ(id.size(), 23U);
    const auto* id_bytes = reinterpret_cast<const std::uint8_t*>(id.data());
    EXPECT_EQ(libQIVA_AnnouncePexorID(id_bytes), QIVA_OK);
    EXPECT_EQ(libQIVA_GetIdentityHash(result, challenge), QIVA_OK);

    // The message is the 16-byte challenge, then the expected key-set hash, then the 23 id
    // characters.
    Bytes message(challenge, challenge + 16);
    const auto key_set_hash = dlc::expected_key_set_hash(set, root_key());
    message.insert(message.end(), key_set_hash.begin(), key_set_hash.end());
    message.insert(message.end(), id.begin(), id.end());
    EXPECT_EQ(Bytes(result, result + 16), hmac(root_key(), message));
}

TEST_F(Key_store, AnnouncedVinIsComparedWithTheTrainedOne) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    record_events();
    std::array<std::uint8_t, 17> vin{};
    std::copy_n(kVin, 17, vin.begin());
    // A matching VIN raises event 3 with status 0. A different VIN raises status 1 on every
    // announcement, repeats included.
    EXPECT_EQ(libQIVA_AnnounceVIN(vin.data()), QIVA_OK);
    vin[0] = 'X';
    EXPECT_EQ(libQIVA_AnnounceVIN(vin.data()), QIVA_OK);
    EXPECT_EQ(libQIVA_AnnounceVIN(vin.data()), QIVA_OK);
    EXPECT_EQ(events, (std::vector<Event>{{3, 0}, {3, 1}, {3, 1}}));
    // current_vin holds the last announcement, while previous_vin still starts with 'W'.
    EXPECT_EQ(core_state().current_vin, vin);
    EXPECT_EQ(core_state().previous_vin[0], 'W');
    EXPECT_EQ(libQIVA_AnnounceVIN(nullptr), QIVA_ERROR_GENERAL);
}

TEST_F(Key_store, FullNotifierListRefusesFurtherEntries) {
    qiva_init();
    Notifier_list& list = core_state().before_list;
    // The ASSERT ends the test if a registration fails, which would otherwise leave this loop
    // spinning.
    while (list.count < kNotifierCapacity) {
        ASSERT_EQ(register_notifier(3, Notifier_phase::before, [](std::uint16_t) {}), QIVA_OK);
    }
    // The snapshot shows that the refused registration changes nothing.
    const auto before = list.entries;
    EXPECT_EQ(register_notifier(3, Notifier_phase::before, [](std::uint16_t) {}),
              QIVA_ERROR_NOTIFICATION_LIST_FULL);
    EXPECT_EQ(list.count, kNotifierCapacity);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), list.entries.begin(),
                           [](const Notifier_entry& a, const Notifier_entry& b) {
                               return a.type_id == b.type_id && a.function == b.function;
                           }));
    // Sorted: the entries of type id 1 lead, those of 769 close the list.
    EXPECT_EQ(list.entries[0].type_id, 1);
    EXPECT_EQ(list.entries[kNotifierCapacity - 1].type_id, 769);
    // Type id 2 is not configured and is refused with GENERAL, on the after list, which this test
    // did not fill.
    EXPECT_EQ(register_notifier(2, Notifier_phase::after, [](std::uint16_t) {}),
              QIVA_ERROR_GENERAL);
}

}  // namespace
}  // namespace qiva::core::testing
