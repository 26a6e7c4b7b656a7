// Byte layout of download containers and of the messages the key-set hash is computed over.
// Both the core (which takes containers apart) and the container builder (which puts them
// together) use these definitions, so that the two sides cannot drift apart. Every decoder
// checks its bounds and answers false instead of reading past the bytes it was given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tee/ta_protocol.h"

namespace qiva::dlc {

// ---- Container header (all multi-byte integers big-endian) ---------------------------------

constexpr std::uint8_t kFormatVersion = 1;

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kVinSize = 17;
constexpr std::size_t kHashSize = 16;
constexpr std::size_t kTagSize = 16;

constexpr std::size_t kVersionOffset = 0;
constexpr std::size_t kNonceOffset = 1;
constexpr std::size_t kCounterOffset = 13;
constexpr std::size_t kVinOffset = 15;
constexpr std::size_t kAttribute1Offset = 32;
constexpr std::size_t kAttribute2Offset = 33;
constexpr std::size_t kAttribute3Offset = 34;
constexpr std::size_t kAttributeWordOffset = 35;
constexpr std::size_t kExpectedHashOffset = 37;
constexpr std::size_t kEntryCountOffset = 53;
// The header is also the associated data of the authenticated decryption; the ciphertext
// (the entries) starts right after it and the tag closes the container.
constexpr std::size_t kHeaderSize = 54;
constexpr std::size_t kCiphertextOffset = kHeaderSize;

// Smallest container: header and tag around zero entries.
constexpr std::size_t kMinContainerSize = kHeaderSize + kTagSize;  // 70
// Largest container the core accepts (its plaintext buffer holds 4000 bytes).
constexpr std::size_t kMaxContainerSize = 4000;
constexpr std::size_t kMaxEntries = 255;

// Erase containers are recognised by this counter together with a VIN of all kEraseVinByte.
constexpr std::uint16_t kEraseCounter = 0xFFFF;
constexpr std::uint8_t kEraseVinByte = 0xFF;

struct Container_header {
    std::uint8_t version = kFormatVersion;
    std::array<std::uint8_t, kNonceSize> nonce{};
    std::uint16_t counter = 0;
    std::array<std::uint8_t, kVinSize> vin{};
    std::uint8_t attribute_1 = 0;
    std::uint8_t attribute_2 = 0;
    std::uint8_t attribute_3 = 0;
    std::uint16_t attribute_word = 0;
    std::array<std::uint8_t, kHashSize> expected_hash{};
    std::uint8_t entry_count = 0;
};

// Reads the kHeaderSize header bytes; false when fewer than kHeaderSize bytes are given.
bool decode_header(const std::uint8_t* data, std::size_t length, Container_header* header);
// Writes the kHeaderSize header bytes; false when the capacity is below kHeaderSize.
bool encode_header(const Container_header& header, std::uint8_t* out, std::size_t capacity);

// Counter kEraseCounter and every VIN byte kEraseVinByte.
bool is_erase(std::uint16_t counter, const std::uint8_t vin[kVinSize]);
bool is_erase(const Container_header& header);
// The VIN an erase container carries.
std::array<std::uint8_t, kVinSize> erase_vin();

// Length of the encrypted part (entries) of a container of `container_length` bytes; 0 when
// the container is shorter than kMinContainerSize.
std::size_t ciphertext_length(std::size_t container_length);
std::size_t tag_offset(std::size_t container_length);

// ---- Entries (inside the decrypted plaintext; big-endian) ----------------------------------

constexpr std::size_t kEntryTypeIdOffset = 0;
constexpr std::size_t kEntryVersionOffset = 2;
constexpr std::size_t kEntryGenusOffset = 4;
constexpr std::size_t kEntryAttributesOffset = 5;
constexpr std::size_t kEntryDataLengthOffset = 6;
constexpr std::size_t kEntryHeaderSize = 8;
// Bytes 2..5 of an entry (version, genus, attributes) as they enter the key-set hash.
constexpr std::size_t kEntryRecordOffset = kEntryVersionOffset;
constexpr std::size_t kEntryRecordSize = 4;

// Attribute bit 7: the key is derived inside the trusted application instead of carried.
constexpr std::uint8_t kDeriveAttribute = 0x80;
// A derive entry's data starts with the big-endian source type id; the rest is not read.
constexpr std::size_t kDeriveSourceSize = 2;

struct Entry_header {
    std::uint16_t type_id = 0;
    std::uint16_t version = 0;
    std::uint8_t genus = 0;
    std::uint8_t attributes = 0;
    std::uint16_t data_length = 0;
};

// One entry located inside a plaintext buffer: its header, the offset of the entry's first
// byte and a pointer to its data_length data bytes.
struct Entry_view {
    Entry_header header;
    std::size_t offset = 0;
    const std::uint8_t* data = nullptr;
};

bool decode_entry_header(const std::uint8_t* data, std::size_t length, Entry_header* header);
bool encode_entry_header(const Entry_header& header, std::uint8_t* out, std::size_t capacity);

// Decodes the entry at `offset` of `plaintext` (`length` bytes); false unless its header and
// all of its data lie inside the length.
bool decode_entry(const std::uint8_t* plaintext, std::size_t length, std::size_t offset,
                  Entry_view* entry);
// Offset of the entry following `entry`.
std::size_t next_entry_offset(const Entry_view& entry);

// True when exactly `entry_count` entries fill the `length` plaintext bytes without a byte
// left over or missing. The plaintext length of a container is ciphertext_length(N).
bool entries_fill_plaintext(const std::uint8_t* plaintext, std::size_t length,
                            std::size_t entry_count);

bool is_derive(const Entry_header& header);
// Source type id of a derive entry; false when its data is shorter than kDeriveSourceSize.
bool derive_source(const Entry_view& entry, std::uint16_t* source_type_id);

// ---- Key derivation parameters -------------------------------------------------------------

// Key ids of the two derivation keys inside the trusted application.
constexpr std::uint32_t kDerivationKeyElliptic = tee::protocol::key::kEllipticDerivationKey;
constexpr std::uint32_t kDerivationKeySymmetric = tee::protocol::key::kSymmetricDerivationKey;

constexpr std::size_t kShortDerivationParamsSize = 6;
constexpr std::size_t kEllipticDerivationParamsSize = 38;

// The container key (AES-256) is derived with kDerivationKeySymmetric from the root key
// (type id 1) with these parameters.
constexpr std::array<std::uint8_t, kShortDerivationParamsSize> kContainerKeyParams = {
    0x00, 0x07, 0x00, 0x01, 0x00, 0x20};

// Bound of the elliptic-curve key derivation: the NIST P-256 field prime minus 1.
constexpr std::array<std::uint8_t, 32> kEllipticBound = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};

struct Derivation_params {
    std::uint32_t derivation_key = 0;
    std::array<std::uint8_t, kEllipticDerivationParamsSize> bytes{};
    std::size_t length = 0;
};

// Parameters for deriving the key of a derive entry with this type id, version and genus;
// false for a genus that cannot be derived (only 17, 18 and 33 can).
bool derivation_params(std::uint16_t type_id, std::uint16_t version, std::uint8_t genus,
                       Derivation_params* params);

// ---- Key-set hash input ----------------------------------------------------------------------

// Message of the header MAC: training counter (big-endian), VIN, container attributes 1..3,
// attribute word (big-endian).
constexpr std::size_t kHashHeaderMessageSize = 24;
using Hash_header_message = std::array<std::uint8_t, kHashHeaderMessageSize>;
Hash_header_message hash_header_message(std::uint16_t counter, const std::uint8_t vin[kVinSize],
                                        std::uint8_t attribute_1, std::uint8_t attribute_2,
                                        std::uint8_t attribute_3, std::uint16_t attribute_word);

// Message of a key's MAC: type id (big-endian), version (big-endian), genus, attributes.
constexpr std::size_t kHashKeyMessageSize = 6;
using Hash_key_message = std::array<std::uint8_t, kHashKeyMessageSize>;
Hash_key_message hash_key_message(std::uint16_t type_id, std::uint16_t version, std::uint8_t genus,
                                  std::uint8_t attributes);

// Items of these genus values are MACed as keys (keyed with their own material over the key
// message); every other genus is MACed as data under the one-byte zero key.
constexpr std::uint8_t kFirstHashKeyGenus = 17;
constexpr std::uint8_t kLastHashKeyGenus = 47;
bool is_hash_key_genus(std::uint8_t genus);
// The key of the data MAC and of the header MAC.
constexpr std::array<std::uint8_t, 1> kHashDataMacKey = {0x00};
// Only the first bytes of each 32-byte MAC count; the hash is the XOR of them.
constexpr std::size_t kMacSize = 32;

}  // namespace qiva::dlc
