/*
 * Converts the persistent block between its struct form and the fixed 154-byte blob, and builds
 * the block of a key set that has had no container. The offsets are chained so that each field
 * starts where the previous one ends, and a static_assert ties the last byte to
 * kPersistentBlockSize. encode_block and decode_block walk the same offsets in the same order, so
 * a round trip returns every field.
 */
#include "core/persistent_block.h"

namespace qiva::core {
namespace {

// Field offsets of the stored blob.
constexpr std::size_t kTrainingCounterOffset = 0;
constexpr std::size_t kAttributeWordOffset = 2;
constexpr std::size_t kDebugCounterOffset = 4;
constexpr std::size_t kRecordsOffset = 6;
constexpr std::size_t kRecordSize = 4;
// Each record is 4 bytes: version, then attributes, then genus. The hash starts right after the
// last record.
constexpr std::size_t kVerificationHashOffset = kRecordsOffset + kTypeIdCount * kRecordSize;
constexpr std::size_t kVinOffset = kVerificationHashOffset + kHashSize;
constexpr std::size_t kAttribute1Offset = kVinOffset + kVinSize;
constexpr std::size_t kAttribute2Offset = kAttribute1Offset + 1;
constexpr std::size_t kAttribute3Offset = kAttribute2Offset + 1;
// For this to hold, kTypeIdCount must be 28: 6 + 28 × 4 + 16 + 17 + 3 = 154. Adding a field or a
// type id needs kPersistentBlockSize raised to match.
static_assert(kAttribute3Offset + 1 == kPersistentBlockSize);

void put_u16(Persistent_block_bytes& bytes, std::size_t offset, std::uint16_t value) {
    // Low byte first: 0x1234 is stored as 0x34 at offset and 0x12 at offset + 1.
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFFU);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8U);
}

std::uint16_t get_u16(const Persistent_block_bytes& bytes, std::size_t offset) {
    // The bytes are promoted to int before the shift, so the high byte survives; the cast keeps 16
    // bits.
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8U));
}

}  // namespace

Persistent_block_bytes encode_block(const Qiva_persistent_block& block) noexcept {
    // Value-initialised so no byte starts indeterminate; every one of the 154 is then written
    // below.
    Persistent_block_bytes bytes{};
    put_u16(bytes, kTrainingCounterOffset, block.training_counter);
    put_u16(bytes, kAttributeWordOffset, block.attribute_word);
    put_u16(bytes, kDebugCounterOffset, block.debug_counter);
    for (std::size_t p = 0; p < kTypeIdCount; ++p) {
        const std::size_t offset = kRecordsOffset + p * kRecordSize;
        put_u16(bytes, offset, block.records[p].version);
        bytes[offset + 2] = block.records[p].attributes;
        bytes[offset + 3] = block.records[p].genus;
    }
    for (std::size_t i = 0; i < kHashSize; ++i) {
        bytes[kVerificationHashOffset + i] = block.verification_hash[i];
    }
    for (std::size_t i = 0; i < kVinSize; ++i) {
        bytes[kVinOffset + i] = block.vin[i];
    }
    bytes[kAttribute1Offset] = block.attribute_1;
    bytes[kAttribute2Offset] = block.attribute_2;
    bytes[kAttribute3Offset] = block.attribute_3;
    return bytes;
}

Qiva_persistent_block decode_block(const Persistent_block_bytes& bytes) noexcept {
    Qiva_persistent_block block;
    block.training_counter = get_u16(bytes, kTrainingCounterOffset);
    block.attribute_word = get_u16(bytes, kAttributeWordOffset);
    block.debug_counter = get_u16(bytes, kDebugCounterOffset);
    for (std::size_t p = 0; p < kTypeIdCount; ++p) {
        const std::size_t offset = kRecordsOffset + p * kRecordSize;
        block.records[p].version = get_u16(bytes, offset);
        block.records[p].attributes = bytes[offset + 2];
        block.records[p].genus = bytes[offset + 3];
    }
    for (std::size_t i = 0; i < kHashSize; ++i) {
        block.verification_hash[i] = bytes[kVerificationHashOffset + i];
    }
    for (std::size_t i = 0; i < kVinSize; ++i) {
        block.vin[i] = bytes[kVinOffset + i];
    }
    block.attribute_1 = bytes[kAttribute1Offset];
    block.attribute_2 = bytes[kAttribute2Offset];
    block.attribute_3 = bytes[kAttribute3Offset];
    return block;
}

std::array<std::uint8_t, kVinSize> unset_vin() noexcept {
    std::array<std::uint8_t, kVinSize> vin{};
    // Seventeen '-' characters rather than zeros.
    vin.fill(static_cast<std::uint8_t>('-'));
    return vin;
}

Qiva_persistent_block default_block() noexcept {
    Qiva_persistent_block block;
    // Fields not set here keep their defaults: the counters are 0 and every record has version 0,
    // meaning no item is stored. Only the root type id's record gets genus 18 (kGenusKey32), still
    // with version 0.
    block.attribute_word = 0xFFFF;
    block.records[type_id_position(kRootTypeId)].genus = 18;
    block.vin = unset_vin();
    block.attribute_1 = 0xFF;
    block.attribute_2 = 0xFF;
    block.attribute_3 = 0xFF;
    return block;
}

}  // namespace qiva::core
