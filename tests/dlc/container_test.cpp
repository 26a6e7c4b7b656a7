// Containers built from key sets: byte-exact against the independently computed reference,
// readable again with the root key, and refused when anything about them is wrong.
#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <algorithm>
#include <functional>

#include "core/dlc_format.h"
#include "tee/ta/crypto_profile.h"
#include "tests/dlc/vector_files.h"
#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/container_reader.h"
#include "tools/qiva-dlc/dlc_error.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"

namespace qiva::dlc {
namespace {

using test::read_hex_vector;
using test::test_root_key;
using test::vector_path;

// Fixed nonce for the full key set. Only this exact nonce reproduces the stored reference
// container.
constexpr Nonce kFullNonce = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5,
                              0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};
constexpr Nonce kEraseNonce = {0x0f, 0x0e, 0x0d, 0x0c, 0x0b, 0x0a,
                               0x09, 0x08, 0x07, 0x06, 0x05, 0x04};

// Loads a fresh copy each call, so a test can modify its key set without affecting others.
Key_set full_key_set() {
    return load_key_set(vector_path("keyset_full.json"));
}

TEST(ContainerTest, FullKeySetMatchesReferenceBytes) {
    const std::vector<std::uint8_t> expected = read_hex_vector("keyset_full.container.hex");
    // Guards against a missing or empty reference file making the comparison meaningless.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(build_container(full_key_set(), test_root_key(), kFullNonce), expected);

    // The key-set hash is checked against a separately stored reference, not just against what the
    // container carries.
    const Key_set_hash hash = expected_key_set_hash(full_key_set(), test_root_key());
    EXPECT_EQ(std::vector<std::uint8_t>(hash.begin(), hash.end()),
              read_hex_vector("keyset_full.hash.hex"));
}

TEST(ContainerTest, EraseContainerMatchesReferenceBytes) {
    const std::vector<std::uint8_t> container =
        build_container(erase_key_set(), test_root_key(), kEraseNonce);
    EXPECT_EQ(container, read_hex_vector("erase.container.hex"));

    // An erase container opens with no entries and an all-zero expected hash. It is exactly the
    // minimum container size, so it carries no entry bytes beyond the fixed parts.
    const Opened_container opened = open_container(container, test_root_key());
    EXPECT_TRUE(is_erase(opened.header));
    EXPECT_EQ(opened.header.entry_count, 0);
    EXPECT_EQ(opened.header.expected_hash, (std::array<std::uint8_t, kHashSize>{}));
    EXPECT_EQ(container.size(), kMinContainerSize);
}

TEST(ContainerTest, OpenReturnsWhatWasBuilt) {
    const Key_set key_set = full_key_set();
    // A random nonce shows the round trip works beyond the two fixed reference vectors.
    const Nonce nonce = random_nonce();
    const Opened_container opened =
        open_container(build_container(key_set, test_root_key(), nonce), test_root_key());

    EXPECT_EQ(opened.header.nonce, nonce);
    EXPECT_EQ(opened.header.counter, key_set.counter);
    EXPECT_EQ(opened.header.vin, key_set.vin);
    EXPECT_EQ(opened.header.attribute_word, key_set.attribute_word);
    EXPECT_EQ(opened.header.expected_hash, expected_key_set_hash(key_set, test_root_key()));
    ASSERT_EQ(opened.entries.size(), key_set.entries.size());
    for (std::size_t i = 0; i < key_set.entries.size(); ++i) {
        const Key_set_entry& in = key_set.entries[i];
        const Opened_entry& out = opened.entries[i];
        EXPECT_EQ(out.header.type_id, in.type_id);
        EXPECT_EQ(out.header.version, in.version);
        EXPECT_EQ(out.header.genus, in.genus);
        EXPECT_EQ(out.header.attributes, in.attributes);
        if (in.derive_from) {
            // Entries with derive_from carry a two-byte big-endian reference instead of their
            // data. For example, derive_from 0x0102 becomes {0x01, 0x02}.
            EXPECT_EQ(out.data, (std::vector<std::uint8_t>{
                                    static_cast<std::uint8_t>(*in.derive_from >> 8),
                                    static_cast<std::uint8_t>(*in.derive_from & 0xFF)}));
        } else {
            EXPECT_EQ(out.data, in.data);
        }
    }
    EXPECT_NE(describe(opened).find("tag             valid"), std::string::npos);
}

TEST(ContainerTest, HashDependsOnTheRootKeyOnlyWhenNoRootEntryIsCarried) {
    Key_set with_root = full_key_set();
    Root_key other_root = test_root_key();
    // Flipping one bit gives a second root key that differs from the test key.
    other_root[0] ^= 1;
    // The full set carries its own root entry, so changing the external root key must leave its
    // hash unchanged.
    EXPECT_EQ(expected_key_set_hash(with_root, test_root_key()),
              expected_key_set_hash(with_root, other_root));

    Key_set without_root = with_root;
    // Keep only carried entries that do not depend on the root key.
    without_root.entries.erase(
        std::remove_if(without_root.entries.begin(), without_root.entries.end(),
                       [](const Key_set_entry& e) { return e.type_id == 1 || e.derive_from; }),
        without_root.entries.end());
    // With the type 1 and derived entries removed, the hash must change with the root key.
    EXPECT_NE(expected_key_set_hash(without_root, test_root_key()),
              expected_key_set_hash(without_root, other_root));
}

struct Damaged_container {
    const char* name;
    // Changes the freshly built container or the root key in place before opening.
    std::function<void(std::vector<std::uint8_t>&, Root_key&)> damage;
    const char* error;
};

void PrintTo(const Damaged_container& c, std::ostream* os) {
    *os << c.name;
}

class Damaged_container_test : public ::testing::TestWithParam<Damaged_container> {};

TEST_P(Damaged_container_test, IsRefused) {
    std::vector<std::uint8_t> container =
        build_container(full_key_set(), test_root_key(), kFullNonce);
    Root_key root_key = test_root_key();
    GetParam().damage(container, root_key);
    try {
        open_container(container, root_key);
        // Reached only if open_container accepted the damaged input. Exceptions other than
        // Dlc_error are not caught and fail the test too.
        FAIL() << "accepted";
    } catch (const Dlc_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos)
            << error.what();
    }
}

const Damaged_container kDamagedContainers[] = {
    {"WrongRootKey", [](auto&, Root_key& key) { key[31] ^= 0x80; }, "tag does not verify"},
    {"HeaderByteChanged", [](auto& c, auto&) { c[kCounterOffset] ^= 1; }, "tag does not verify"},
    {"EntryByteChanged", [](auto& c, auto&) { c[kCiphertextOffset + 3] ^= 1; },
     "tag does not verify"},
    {"TagChanged", [](auto& c, auto&) { c.back() ^= 1; }, "tag does not verify"},
    {"Truncated", [](auto& c, auto&) { c.resize(kMinContainerSize - 1); }, "shorter than"},
    {"TooLong", [](auto& c, auto&) { c.resize(kMaxContainerSize + 1); }, "longer than"},
    {"VersionTwo", [](auto& c, auto&) { c[kVersionOffset] = 2; }, "format version 2"},
};

INSTANTIATE_TEST_SUITE_P(Container, Damaged_container_test, ::testing::ValuesIn(kDamagedContainers),
                         ::qiva::testing::Case_name());

TEST(ContainerTest, EntryCountThatDoesNotFitIsMalformed) {
    // A container whose sealed header announces one entry more than it carries: the tag is
    // valid (built so), only the structure is wrong.
    Key_set key_set = full_key_set();
    std::vector<std::uint8_t> container = build_container(key_set, test_root_key(), kFullNonce);
    Container_header header;
    // The decoded header supplies the nonce and the entry count to change.
    decode_header(container.data(), container.size(), &header);
    const std::vector<std::uint8_t> key = container_key(test_root_key());
    // The header bytes serve as the associated data, so editing the header requires resealing with
    // a new tag.
    const std::vector<std::uint8_t> aad(container.begin(), container.begin() + kHeaderSize);
    std::vector<std::uint8_t> plaintext;
    const std::vector<std::uint8_t> ciphertext(container.begin() + kCiphertextOffset,
                                               container.end() - kTagSize);
    const std::vector<std::uint8_t> tag(container.end() - kTagSize, container.end());
    ASSERT_EQ(tee::crypto::aes_gcm_decrypt(key, {header.nonce.begin(), header.nonce.end()}, aad,
                                           ciphertext, tag, plaintext),
              tee::crypto::Gcm_result::ok);

    // For the full key set, whose inspect output above reports 28 entries, 28 becomes 29. The
    // uint8_t cast would wrap 255 to 0.
    header.entry_count = static_cast<std::uint8_t>(header.entry_count + 1);
    std::vector<std::uint8_t> resealed(kHeaderSize);
    encode_header(header, resealed.data(), resealed.size());
    std::vector<std::uint8_t> new_ciphertext;
    std::vector<std::uint8_t> new_tag;
    // Re-encrypting the unchanged plaintext under the same key and nonce, with the edited header
    // as associated data, yields a tag that verifies. Only the structure check can then refuse the
    // container.
    ASSERT_TRUE(tee::crypto::aes_gcm_encrypt(key, {header.nonce.begin(), header.nonce.end()},
                                             resealed, plaintext, new_ciphertext, new_tag));
    resealed.insert(resealed.end(), new_ciphertext.begin(), new_ciphertext.end());
    resealed.insert(resealed.end(), new_tag.begin(), new_tag.end());
    // The inner handler checks the message says malformed and rethrows, so EXPECT_THROW still sees
    // the Dlc_error.
    EXPECT_THROW(
        {
            try {
                open_container(resealed, test_root_key());
            } catch (const Dlc_error& error) {
                EXPECT_NE(std::string(error.what()).find("malformed"), std::string::npos);
                throw;
            }
        },
        Dlc_error);
}

TEST(ContainerTest, KeySetBeyondTheCoreLimitIsRefused) {
    Key_set key_set = full_key_set();
    for (Key_set_entry& entry : key_set.entries) {
        if (entry.genus == 1 || entry.genus == 2) {
            // Growing every genus 1 and 2 entry to 600 bytes of 0x5A must make build_container
            // throw instead of producing a container.
            entry.data.resize(600, 0x5A);
        }
    }
    EXPECT_THROW(build_container(key_set, test_root_key(), kFullNonce), Dlc_error);
}

}  // namespace
}  // namespace qiva::dlc
