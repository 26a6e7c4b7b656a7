// Applying download containers: the checks in their order, the store phase and its outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/core_state.h"
#include "core/type_id_config.h"
#include "tests/core/core_fixture.h"
#include "tests/support/case_name.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set_hash.h"

namespace qiva::core::testing {
namespace {

using Containers = Core_fixture;

// Fills a 256-byte buffer and shrinks it to the length the library writes back through the in/out
// parameter. As the tests show, each type id in this list takes four bytes.
Bytes key_list() {
    Bytes buffer(256);
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(libQIVA_GetKeyList(&length, buffer.data()), QIVA_OK);
    buffer.resize(length);
    return buffer;
}

// Same in/out length pattern. Here each missing type id takes two big-endian bytes; for example,
// 600 is written as 0x02 0x58.
Bytes missing_key_list() {
    Bytes buffer(256);
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(libQIVA_GetMissingKeyList(&length, buffer.data()), QIVA_OK);
    buffer.resize(length);
    return buffer;
}

// Returns 0 if the call fails; the failure itself is recorded by the EXPECT.
std::uint16_t training_counter() {
    std::uint16_t counter = 0;
    EXPECT_EQ(libQIVA_GetTrainingCounter(&counter), QIVA_OK);
    return counter;
}

// Erase-remove: drops every entry with this type id, and does nothing when none matches.
void remove_entry(dlc::Key_set& set, std::uint16_t type_id) {
    set.entries.erase(std::remove_if(set.entries.begin(), set.entries.end(),
                                     [type_id](const dlc::Key_set_entry& entry) {
                                         return entry.type_id == type_id;
                                     }),
                      set.entries.end());
}

// The type id must be present in the set, because the result of find_if is dereferenced without a
// check.
dlc::Key_set_entry& find_entry(dlc::Key_set& set, std::uint16_t type_id) {
    return *std::find_if(
        set.entries.begin(), set.entries.end(),
        [type_id](const dlc::Key_set_entry& entry) { return entry.type_id == type_id; });
}

// Every item, carried or derived inside the trusted application, reads back as the container
// tool computed it, and the set survives a restart of the core.
TEST_F(Containers, FullContainerStoresEveryItemAndPersists) {
    // Counter 5. The restart check below expects this same value back.
    const dlc::Key_set set = full_key_set(5);
    record_events();
    ASSERT_EQ(apply(build(set)), QIVA_OK);
    EXPECT_EQ(events, (std::vector<Event>{{1, 1}, {1, 0}, {2, 0}, {0, 0}}));

    // resolve_entries computes every item the way the container tool does, derived ones included.
    // The getter is chosen by genus: certificates and data have their own calls, and every other
    // genus is read as a key.
    for (const dlc::Resolved_entry& item : dlc::resolve_entries(set, root_key())) {
        const std::uint16_t type_id = item.header.type_id;
        Bytes buffer(4096);
        std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
        Qiva_result result = QIVA_ERROR_GENERAL;
        if (item.header.genus == kGenusCertificate) {
            result = libQIVA_GetCertificate(type_id, &length, buffer.data());
        } else if (item.header.genus == kGenusData) {
            result = libQIVA_GetData(type_id, &length, buffer.data());
        } else {
            result = libQIVA_GetKey(type_id, &length, buffer.data());
        }
        buffer.resize(length);
        EXPECT_EQ(result, QIVA_OK) << "type id " << type_id;
        EXPECT_EQ(buffer, item.material) << "type id " << type_id;
        Qiva_key_metadata metadata{};
        EXPECT_EQ(libQIVA_GetMetaData(type_id, &metadata), QIVA_OK);
        EXPECT_EQ(metadata.version, item.header.version);
        EXPECT_EQ(metadata.genus, item.header.genus);
        EXPECT_EQ(metadata.attributes, item.header.attributes);
    }
    // 28 type ids at four bytes each, and none missing.
    EXPECT_EQ(key_list().size(), 28U * 4U);
    EXPECT_TRUE(missing_key_list().empty());

    // 16-byte verification hash, compared with the value the tool computes for the same set and
    // root key.
    std::uint8_t hash[16] = {};
    EXPECT_EQ(libQIVA_GetVerificationHash(hash), QIVA_OK);
    const auto expected = dlc::expected_key_set_hash(set, root_key());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), hash));

    // Deinit followed by init reloads the core from persisted storage, so everything checked below
    // must have been written out.
    qiva_deinit();
    qiva_init();
    EXPECT_EQ(training_counter(), 5);
    std::uint8_t vin[17] = {};
    EXPECT_EQ(libQIVA_GetVIN(vin), QIVA_OK);
    EXPECT_TRUE(std::equal(vin, vin + 17, kVin));
    EXPECT_EQ(libQIVA_IsTypeIdReady(3), QIVA_OK);  // verified again, not corrupted
    Qiva_status status{};
    EXPECT_EQ(libQIVA_GetStatus(&status), QIVA_OK);
    EXPECT_EQ(status.flags, 0x80);
    EXPECT_EQ(status.container_attribute_1, 1);
    EXPECT_EQ(status.container_attribute_word, 0x1234);
}

// One refusal scenario: how to damage a valid container, the result expected, and whether the
// refusal comes late enough that notifications may already have been sent.
struct Check_case {
    const char* name;
    // Makes the container of the case from a valid one of counter 2 (the fixture has
    // already applied counter 1 when `after_first` is set).
    std::function<Bytes(Core_fixture&, Bytes)> make;
    Qiva_result expected;
    // Refused while walking the entries of the store phase, after the type-id-0 notification.
    bool in_store_phase = false;
};

// Lets gtest print the case by its name in failure messages.
void PrintTo(const Check_case& c, std::ostream* out) {
    *out << c.name;
}

class Container_checks : public Core_fixture, public ::testing::WithParamInterface<Check_case> {};

// Copies the container and toggles the lowest bit of one byte. at() throws if the offset lies
// outside the container.
Bytes flip(const Bytes& container, std::size_t offset) {
    Bytes flipped = container;
    flipped.at(offset) = static_cast<std::uint8_t>(flipped.at(offset) ^ 0x01U);
    return flipped;
}

// Big-endian two-byte source type id for a derive entry. For example, source 1 gives {0x00, 0x01}.
Bytes derive_data(std::uint16_t source) {
    return Bytes{static_cast<std::uint8_t>(source >> 8U), static_cast<std::uint8_t>(source)};
}

// The entries of each lambda are sealed with header(counter, announced entry count), except the
// first seven cases, which alter the valid container directly.
const Check_case kCheckCases[] = {
    {"TooLong",
     [](Core_fixture&, Bytes c) {
         c.resize(4001);
         return c;
     },
     QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL},
    {"TooShort",
     [](Core_fixture&, Bytes c) {
         // The empty container is 70 bytes, so 69 bytes is one byte short of the smallest possible
         // container.
         c.resize(69);
         return c;
     },
     QIVA_ERROR_DLC_MALFORMATTED},
    {"UnsupportedVersion",
     [](Core_fixture&, Bytes c) {
         c[0] = 2;
         return c;
     },
     QIVA_ERROR_DLC_UNSUPPORTED_VERSION},
    {"DamagedTag", [](Core_fixture&, Bytes c) { return flip(c, c.size() - 1); },
     QIVA_ERROR_DLC_INVALID_MAC},
    {"DamagedHeader", [](Core_fixture&, Bytes c) { return flip(c, dlc::kAttribute2Offset); },
     QIVA_ERROR_DLC_INVALID_MAC},
    {"DamagedCiphertext", [](Core_fixture&, Bytes c) { return flip(c, dlc::kHeaderSize + 3); },
     QIVA_ERROR_DLC_INVALID_MAC},
    {"WrongExpectedHash", [](Core_fixture& f, Bytes c) { return f.with_expected_hash(c, 0xFF); },
     QIVA_ERROR_DLC_VERIFICATION_MISMATCH},
    {"MoreEntriesAnnouncedThanCarried",
     [](Core_fixture& f, Bytes) {
         Core_fixture& t = f;
         // Two entries are announced but only one is carried.
         return t.seal(t.header(2, 2), t.entry(12, 1, kGenusKey16, 0, Bytes(16, 1)));
     },
     QIVA_ERROR_DLC_MALFORMATTED},
    {"BytesLeftAfterTheEntries",
     [](Core_fixture& f, Bytes) {
         Core_fixture& t = f;
         Bytes plaintext = t.entry(12, 1, kGenusKey16, 0, Bytes(16, 1));
         plaintext.push_back(0);
         return t.seal(t.header(2, 1), plaintext);
     },
     QIVA_ERROR_DLC_MALFORMATTED},
    {"EntryHeaderCutOff",
     [](Core_fixture& f, Bytes) {
         Core_fixture& t = f;
         Bytes plaintext = t.entry(12, 1, kGenusKey16, 0, Bytes(16, 1));
         const Bytes second = t.entry(13, 1, kGenusKey32, 0, {});
         // Only the first five bytes of the second entry follow, so its header is cut off.
         plaintext.insert(plaintext.end(), second.begin(), second.begin() + 5);
         return t.seal(t.header(2, 2), plaintext);
     },
     QIVA_ERROR_DLC_MALFORMATTED},
    {"DeriveEntryWithoutSource",
     [](Core_fixture& f, Bytes) {
         Core_fixture& t = f;
         Bytes plaintext = t.entry(12, 1, kGenusKey16, 0, Bytes(16, 1));
         // The derive data has one byte, where a source type id needs two.
         const Bytes derive = t.entry(3, 2, kGenusKey16, dlc::kDeriveAttribute, Bytes{0x00});
         plaintext.insert(plaintext.end(), derive.begin(), derive.end());
         return t.seal(t.header(2, 2), plaintext);
     },
     QIVA_ERROR_DLC_MALFORMATTED},
    {"DeriveEntryWithEmptyData",
     [](Core_fixture& f, Bytes) {
         Core_fixture& t = f;
         return t.seal(t.header(2, 1), t.entry(3, 2, kGenusKey16, dlc::kDeriveAttribute, {}));
     },
     QIVA_ERROR_DLC_MALFORMATTED},
    {"DeriveEntryOfNonDerivableGenus",
     [](Core_fixture& f, Bytes) {
         Core_fixture& t = f;
         // The data genus has the derive attribute set. Parsing accepts it, and the refusal only
         // comes during the store walk.
         return t.seal(t.header(2, 1),
                       t.entry(99, 2, kGenusData, dlc::kDeriveAttribute, derive_data(1)));
     },
     QIVA_ERROR_DLC_MALFORMATTED, true},
    {"TypeIdNotConfigured",
     [](Core_fixture& f, Bytes) {
         Core_fixture& t = f;
         // Type id 2 is not configured, which is also found only while storing.
         return t.seal(t.header(2, 1), t.entry(2, 1, kGenusKey16, 0, Bytes(16, 1)));
     },
     QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED, true},
    {"LowerCounter",
     [](Core_fixture& f, Bytes) {
         Core_fixture& t = f;
         // Counter 0 is below the stored counter 1. Three entries are kept so that the parse still
         // succeeds.
         dlc::Key_set set = t.full_key_set(0);
         set.entries.resize(3);
         return t.build(set);
     },
     QIVA_ERROR_DLC_DEPRECATED},
};

// Each refusal happens before anything of the container is stored: no item changes, no
// notification goes out and the stored block keeps the first container.
TEST_P(Container_checks, RefusesBeforeStoring) {
    // Counter 1 is stored first, so each case is judged against an existing set. The record is
    // cleared after that, so later counts only see this apply.
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    const Bytes valid = build(full_key_set(2));
    const Bytes container = GetParam().make(*this, valid);
    tee().clear_record();
    const auto block_before = encode_block(core_state().block);

    EXPECT_EQ(apply(container), GetParam().expected);
    // A verification mismatch can change the stored block (see the corrupted-set test), so the
    // block comparison is skipped for that result.
    if (GetParam().expected != QIVA_ERROR_DLC_VERIFICATION_MISMATCH) {
        EXPECT_EQ(encode_block(core_state().block), block_before);
    }
    // Store-phase refusals and mismatches may already have sent notifications, so only the other
    // cases must have sent none.
    if (!GetParam().in_store_phase && GetParam().expected != QIVA_ERROR_DLC_VERIFICATION_MISMATCH) {
        EXPECT_EQ(tee().count(kKeyTypeNotification), 0U);
    }
    EXPECT_EQ(tee().count(kPersistentWrite), 0U);
    // The error history must hold 16 at index 38 and the returned result at index 39.
    EXPECT_EQ(core_state().error_history[38], 16);
    EXPECT_EQ(core_state().error_history[39], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Core, Container_checks, ::testing::ValuesIn(kCheckCases),
                         qiva::testing::Case_name());

TEST_F(Containers, NullContainerAnswersGeneral) {
    // A null container with a nonzero length is refused with the general error.
    EXPECT_EQ(libQIVA_HandleDlc(nullptr, 100), QIVA_ERROR_GENERAL);
}

// The smallest container carries no entry at all: every item is then missing.
TEST_F(Containers, EmptyContainerLeavesEveryTypeIdMissing) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    dlc::Key_set empty = full_key_set(2);
    empty.entries.clear();
    const Bytes container = build(empty);
    // Header and tag only. The counter still advances to 2 even though every one of the 28 type
    // ids is reported missing.
    ASSERT_EQ(container.size(), 70U);
    EXPECT_EQ(apply(container), QIVA_ERROR_DLC_MISSING_KEY);
    EXPECT_EQ(missing_key_list().size(), 28U * 2U);
    EXPECT_EQ(training_counter(), 2);
}

TEST_F(Containers, MissingTypeIdsAreClearedStoredAndReported) {
    dlc::Key_set set = full_key_set(1);
    remove_entry(set, 600);
    remove_entry(set, 769);
    record_events();
    EXPECT_EQ(apply(build(set)), QIVA_ERROR_DLC_MISSING_KEY);
    // The two removed ids are listed in big-endian order: 0x0258 is 600 and 0x0301 is 769.
    EXPECT_EQ(missing_key_list(), (Bytes{0x02, 0x58, 0x03, 0x01}));
    EXPECT_EQ(events.back(), (Event{0, 1}));
    // Everything else was stored and persisted.
    EXPECT_EQ(tee().count(kPersistentWrite), 1U);
    qiva_deinit();
    qiva_init();
    EXPECT_EQ(training_counter(), 1);
    EXPECT_EQ(libQIVA_IsTypeIdReady(3), QIVA_OK);
    EXPECT_EQ(libQIVA_IsTypeIdReady(600), QIVA_ERROR_INVALID_TYPEID);
}

TEST_F(Containers, SameContainerAgainIsAcknowledgedWithoutTheTrustedApplication) {
    const Bytes container = build(full_key_set(3));
    ASSERT_EQ(apply(container), QIVA_OK);
    tee().clear_record();
    // The repeat is acknowledged without decrypting and without setting any key element.
    EXPECT_EQ(apply(container), QIVA_OK);
    EXPECT_EQ(tee().count(kDecrypt), 0U);
    EXPECT_EQ(tee().count(kKeyElementSet), 0U);

    // Same counter and VIN with another announced hash: refused without decryption.
    dlc::Key_set other = full_key_set(3);
    // Changing key 12 changes the announced hash while the counter and VIN stay the same. That
    // combination is refused before decryption.
    find_entry(other, 12).data.assign(16, 0x77);
    EXPECT_EQ(apply(build(other)), QIVA_ERROR_DLC_VERIFICATION_MISMATCH);
    EXPECT_EQ(tee().count(kDecrypt), 0U);
}

// A corrupted key set takes the same counter in full: the shortcut only stands for a set
// that verified.
TEST_F(Containers, CorruptedKeySetIsReprocessedAtTheSameCounter) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    const Bytes good = build(full_key_set(2));
    const Bytes bad = with_expected_hash(good, 0x01);
    // A hash one value off makes verification fail, and type id 3 then reports corrupted data.
    EXPECT_EQ(apply(bad), QIVA_ERROR_DLC_VERIFICATION_MISMATCH);
    EXPECT_EQ(libQIVA_IsTypeIdReady(3), QIVA_ERROR_CORRUPTED_KEY_DATA);

    tee().clear_record();
    // The same counter is accepted again and fully decrypted, because the stored set never
    // verified.
    EXPECT_EQ(apply(good), QIVA_OK);
    EXPECT_GT(tee().count(kDecrypt), 0U);
    EXPECT_EQ(libQIVA_IsTypeIdReady(3), QIVA_OK);
}

TEST_F(Containers, SameCounterForAnotherVinIsProcessed) {
    ASSERT_EQ(apply(build(full_key_set(4))), QIVA_OK);
    dlc::Key_set set = full_key_set(4);
    // Only the last VIN character differs. The counter is the same, but the container is still
    // processed and its VIN stored.
    set.vin[16] = 'X';
    EXPECT_EQ(apply(build(set)), QIVA_OK);
    std::uint8_t vin[17] = {};
    EXPECT_EQ(libQIVA_GetVIN(vin), QIVA_OK);
    EXPECT_EQ(vin[16], 'X');
}

// Counts key-element-set commands whose third value names the type id, which is the number of
// writes to that item.
std::size_t sets_of(const Scripted_backend& tee, std::uint16_t type_id) {
    std::size_t n = 0;
    for (const Recorded_command& command : tee.commands()) {
        n += command.command == kKeyElementSet && command.values[2].a == type_id ? 1U : 0U;
    }
    return n;
}

// Unchanged items are skipped, but a key derived from a renewed source is derived again.
TEST_F(Containers, KeyDerivedFromRenewedSourceIsRenewed) {
    // Type id 14 is derived from 13. In the next container only 13 changes, in version and data.
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    const Bytes derived_before = read_key(14);

    dlc::Key_set set = full_key_set(2);
    dlc::Key_set_entry& source = find_entry(set, 13);
    source.version = 2;
    source.data.assign(32, 0x42);
    tee().clear_record();
    ASSERT_EQ(apply(build(set)), QIVA_OK);

    // Item 12 is unchanged and so is not rewritten. Item 13 is written once, and 14 is derived
    // again, matching the tool's resolution.
    EXPECT_EQ(sets_of(tee(), 12), 0U);  // unchanged, skipped
    EXPECT_EQ(sets_of(tee(), 13), 1U);  // renewed
    const Bytes derived_after = read_key(14);
    EXPECT_NE(derived_after, derived_before);
    for (const dlc::Resolved_entry& item : dlc::resolve_entries(set, root_key())) {
        if (item.header.type_id == 14) {
            EXPECT_EQ(derived_after, item.material);
        }
    }
}

// A new root key arrives last: keys derived from it use the new material, and the next
// container is sealed under it.
TEST_F(Containers, RenewedRootKeyIsStoredLastAndSealsTheNextContainer) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    dlc::Key_set set = full_key_set(2);
    // Type id 1 is the root key entry. It is replaced by 32 bytes of 0x5C.
    dlc::Key_set_entry& root = find_entry(set, 1);
    root.version = 2;
    root.data.assign(32, 0x5C);
    ASSERT_EQ(apply(build(set)), QIVA_OK);
    dlc::Root_key new_root{};
    new_root.fill(0x5C);
    EXPECT_EQ(read_key(1), Bytes(new_root.begin(), new_root.end()));
    for (const dlc::Resolved_entry& item : dlc::resolve_entries(set, root_key())) {
        if (item.header.type_id == 3) {
            EXPECT_EQ(read_key(3), item.material);
        }
    }
    dlc::Key_set next = set;
    next.counter = 3;
    // A container sealed under the new root is accepted. One built with the default root then
    // fails its MAC.
    EXPECT_EQ(apply(build(next, new_root)), QIVA_OK);
    EXPECT_EQ(apply(build(full_key_set(4))), QIVA_ERROR_DLC_INVALID_MAC);
}

TEST_F(Containers, EraseContainerClearsEveryRecordButTheRootKey) {
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    // Erase container: counter 0xFFFF, the erase flag set and an all-0xFF VIN.
    dlc::Key_set erase = full_key_set(0xFFFF);
    erase.erase = true;
    erase.vin.fill(0xFF);
    record_events();
    EXPECT_EQ(apply(build(erase)), QIVA_OK);
    EXPECT_EQ(training_counter(), 0);
    // One four-byte entry is left, starting with type id 1, the root key.
    EXPECT_EQ(key_list(), (Bytes{0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(libQIVA_IsTypeIdReady(3), QIVA_ERROR_CORRUPTED_KEY_DATA);
    EXPECT_EQ(events.front(), (Event{1, 1}));
    // Erased for good: a restart finds the untrained set.
    qiva_deinit();
    qiva_init();
    EXPECT_EQ(training_counter(), 0);
    // 27 ids are missing after the restart: all configured ids except the root.
    EXPECT_EQ(missing_key_list().size(), 27U * 2U);  // the root key was carried along
}

// Everything a container writes is one transaction of the trusted application: a single file
// replacement when the update lock is released, and nothing of it when that write fails.
TEST_F(Containers, ContainerIsOneStoreCommitOrNothing) {
    qiva_init();
    // Resets the probe so that only this test's file operations are counted.
    store() = qiva::testing::Store_probe{};
    ASSERT_EQ(apply(build(full_key_set(1))), QIVA_OK);
    // One write, one rename and one directory sync for the whole container.
    EXPECT_EQ(store().writes, 1);
    EXPECT_EQ(store().renames, 1);
    EXPECT_EQ(store().directory_syncs, 1);
    const Bytes old_list = key_list();
    const Bytes old_key = read_key(13);

    dlc::Key_set renewed = full_key_set(2);
    // Every item except the root gets version 2 and data XORed with 0x5A, so each one changes.
    for (dlc::Key_set_entry& entry : renewed.entries) {
        if (entry.type_id != kRootTypeId) {
            entry.version = 2;
            for (std::uint8_t& byte : entry.data) {
                byte = static_cast<std::uint8_t>(byte ^ 0x5AU);
            }
        }
    }
    const Bytes container = build(renewed);
    store().fail_writes = true;
    // With writes failing, the counter, the key list and key 13 all stay as they were, and the old
    // set still verifies.
    EXPECT_EQ(apply(container), QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED);
    EXPECT_EQ(training_counter(), 1);
    EXPECT_EQ(key_list(), old_list);
    EXPECT_EQ(read_key(13), old_key);
    EXPECT_EQ(libQIVA_IsTypeIdReady(13), QIVA_OK) << "the old set still verifies";

    store().fail_writes = false;
    // The same container succeeds on retry, and the new key 13 survives a restart.
    EXPECT_EQ(apply(container), QIVA_OK);
    EXPECT_NE(read_key(13), old_key);
    qiva_deinit();
    qiva_init();
    EXPECT_EQ(training_counter(), 2);
    EXPECT_NE(read_key(13), old_key);
}

// One forced failure: the backend command to break, the job code to force, and the result apply
// must return, given as a raw number.
struct Forced_case {
    const char* name;
    std::uint32_t command;
    std::optional<std::uint8_t> job_code;  // else the command fails at transport level
    Qiva_result expected;
};

void PrintTo(const Forced_case& c, std::ostream* out) {
    *out << c.name;
}

class Forced_failures : public Core_fixture, public ::testing::WithParamInterface<Forced_case> {};

TEST_P(Forced_failures, MapToTheirResult) {
    qiva_init();
    const Bytes container = build(full_key_set(1));
    const Forced_case& c = GetParam();
    if (c.job_code) {
        tee().force_job_code(c.command, *c.job_code);
    } else {
        // Without a job code, only the chosen command fails at transport level with
        // TEEC_ERROR_GENERIC. nullopt lets every other command run normally.
        tee().set_override(
            [&c](std::uint32_t command, TEEC_Operation&) -> std::optional<TEEC_Result> {
                return command == c.command ? std::optional<TEEC_Result>(TEEC_ERROR_GENERIC)
                                            : std::nullopt;
            });
    }
    EXPECT_EQ(apply(container), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Core, Forced_failures,
    ::testing::Values(Forced_case{"NonceWriteFails", kKeyElementSet, 7, 53},
                      Forced_case{"DerivationBusy", kKeyDerive, 2, 50},
                      Forced_case{"KeySizeMismatch", kKeySetValid, 10, 54},
                      Forced_case{"DecryptionQueueFull", kDecrypt, 5, 51},
                      Forced_case{"DecryptionTransportFails", kDecrypt, std::nullopt, 1},
                      Forced_case{"BlockWriteFails", kPersistentWrite, std::nullopt, 28}),
    qiva::testing::Case_name());

}  // namespace
}  // namespace qiva::core::testing
