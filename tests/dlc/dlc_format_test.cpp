// The structure walk over decrypted entries, which the core trusts to keep every read inside
// the plaintext. (Encoders are pinned byte for byte by the reference container test.)
#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <vector>

#include "core/dlc_format.h"

namespace qiva::dlc {
namespace {

// Encodes one entry as a kEntryHeaderSize-byte header followed by the data; version and genus are
// fixed at 1 and 18, and data_length is taken from the data so the header always matches the bytes
// appended after it.
std::vector<std::uint8_t> entry_bytes(std::uint16_t type_id, std::uint8_t attributes,
                                      std::vector<std::uint8_t> data) {
    Entry_header header;
    header.type_id = type_id;
    header.version = 1;
    header.genus = 18;
    header.attributes = attributes;
    header.data_length = static_cast<std::uint16_t>(data.size());
    std::vector<std::uint8_t> bytes(kEntryHeaderSize);
    encode_entry_header(header, bytes.data(), bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Two entries back to back: type 3 with three data bytes, then type 10 with the derive attribute
// and two data bytes {0x00, 0x03}, which derive_source reads as source type 3.
std::vector<std::uint8_t> two_entries() {
    std::vector<std::uint8_t> bytes = entry_bytes(3, 0, {1, 2, 3});
    const std::vector<std::uint8_t> second = entry_bytes(10, kDeriveAttribute, {0x00, 0x03});
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

// count is the entry count handed to entries_fill_plaintext; fills is the result it must give.
struct Structure_case {
    const char* name;
    std::size_t trim;   // bytes cut off the end of two_entries()
    std::size_t extra;  // zero bytes appended
    std::size_t count;
    bool fills;
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const Structure_case& c, std::ostream* os) {
    *os << c.name;
}

class Entry_structure_test : public ::testing::TestWithParam<Structure_case> {};

TEST_P(Entry_structure_test, FillsExactly) {
    const Structure_case& c = GetParam();
    std::vector<std::uint8_t> plaintext = two_entries();
    // Trim is taken off first and extra zero bytes are then added, so {0, 1} turns the two entries
    // into the same bytes plus one trailing zero.
    plaintext.resize(plaintext.size() - c.trim + c.extra);
    EXPECT_EQ(entries_fill_plaintext(plaintext.data(), plaintext.size(), c.count), c.fills);
}

// Only the exact fit with the matching count passes; a trailing byte, a count too small or too
// large, and any cut entry must all be rejected.
const Structure_case kStructureCases[] = {
    {"ExactFit", 0, 0, 2, true},
    {"ByteLeftOver", 0, 1, 2, false},
    {"FewerEntriesThanBytes", 0, 0, 1, false},
    {"CountBeyondData", 0, 0, 3, false},
    {"LastDataCut", 1, 0, 2, false},
    // The second entry's header is cut in the middle: its length must not be read.
    {"LastHeaderCut", 2 + 4, 0, 2, false},
    {"ZeroEntriesNoBytes", 21, 0, 0, true},
    {"ZeroEntriesSomeBytes", 0, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(DlcFormat, Entry_structure_test, ::testing::ValuesIn(kStructureCases),
                         ::qiva::testing::Case_name());

TEST(DlcFormatTest, DeriveSourceNeedsTwoDataBytes) {
    const std::vector<std::uint8_t> plaintext = two_entries();
    Entry_view second;
    // Offset 11 skips the first entry's 8-byte header and its 3 data bytes, so the decode lands on
    // the second entry.
    ASSERT_TRUE(decode_entry(plaintext.data(), plaintext.size(), 11, &second));
    std::uint16_t source = 0;
    EXPECT_TRUE(is_derive(second.header));
    ASSERT_TRUE(derive_source(second, &source));
    EXPECT_EQ(source, 3);

    const std::vector<std::uint8_t> short_derive = entry_bytes(10, kDeriveAttribute, {0x00});
    Entry_view entry;
    ASSERT_TRUE(decode_entry(short_derive.data(), short_derive.size(), 0, &entry));
    // A single data byte is too short for the two-byte source, so derive_source must fail instead
    // of reading past the entry.
    EXPECT_FALSE(derive_source(entry, &source));
}

TEST(DlcFormatTest, DerivationParamsOnlyForDerivableGenus) {
    Derivation_params params;
    // The first four bytes are the type id 0x1234 and version 0x0102, both big-endian.
    ASSERT_TRUE(derivation_params(0x1234, 0x0102, 17, &params));
    EXPECT_EQ(params.derivation_key, kDerivationKeySymmetric);
    EXPECT_EQ(std::vector<std::uint8_t>(params.bytes.begin(), params.bytes.begin() + 6),
              (std::vector<std::uint8_t>{0x12, 0x34, 0x01, 0x02, 0x00, 0x10}));
    EXPECT_EQ(params.length, kShortDerivationParamsSize);

    // Genus 33 selects the elliptic derivation key and the longer parameter block, while genus 17
    // above selects the symmetric key.
    ASSERT_TRUE(derivation_params(0x1234, 0x0102, 33, &params));
    EXPECT_EQ(params.derivation_key, kDerivationKeyElliptic);
    EXPECT_EQ(params.length, kEllipticDerivationParamsSize);
    EXPECT_EQ(params.bytes[5], 0x20);
    EXPECT_EQ(params.bytes[37], 0xFE);

    // Every listed genus is refused, including the neighbours of the accepted 17 and 33.
    for (const int genus : {1, 2, 16, 19, 32, 34, 48}) {
        EXPECT_FALSE(derivation_params(1, 1, static_cast<std::uint8_t>(genus), &params)) << genus;
    }
}

}  // namespace
}  // namespace qiva::dlc
