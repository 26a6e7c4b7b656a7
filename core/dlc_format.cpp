/*
 * Encodes and decodes the big-endian container and entry layouts, and builds the byte messages
 * used for key derivation and for the key-set hash. Every function is stateless: each decoder
 * checks its pointers and the available length before reading fixed offsets, and returns false
 * without touching its output. Entries are walked by decoding one at an offset with decode_entry
 * and stepping past its header and data with next_entry_offset. entries_fill_plaintext repeats
 * this walk to check that the declared entry count covers the plaintext exactly.
 */
#include "core/dlc_format.h"

#include <algorithm>

#include "core/lib_qiva.h"

namespace qiva::dlc {
namespace {

std::uint16_t read_u16(const std::uint8_t* bytes) {
    // Big-endian: bytes 0x12, 0x34 read as 0x1234. The bytes are promoted to int before the shift,
    // so no high bits are lost.
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void write_u16(std::uint16_t value, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

bool decode_header(const std::uint8_t* data, std::size_t length, Container_header* header) {
    // One length check covers every field because all header offsets end below kHeaderSize; the
    // entry count is the last byte, at 53.
    if (data == nullptr || header == nullptr || length < kHeaderSize) {
        return false;
    }
    header->version = data[kVersionOffset];
    std::copy_n(data + kNonceOffset, kNonceSize, header->nonce.begin());
    header->counter = read_u16(data + kCounterOffset);
    std::copy_n(data + kVinOffset, kVinSize, header->vin.begin());
    header->attribute_1 = data[kAttribute1Offset];
    header->attribute_2 = data[kAttribute2Offset];
    header->attribute_3 = data[kAttribute3Offset];
    header->attribute_word = read_u16(data + kAttributeWordOffset);
    std::copy_n(data + kExpectedHashOffset, kHashSize, header->expected_hash.begin());
    header->entry_count = data[kEntryCountOffset];
    return true;
}

bool encode_header(const Container_header& header, std::uint8_t* out, std::size_t capacity) {
    if (out == nullptr || capacity < kHeaderSize) {
        return false;
    }
    out[kVersionOffset] = header.version;
    std::copy(header.nonce.begin(), header.nonce.end(), out + kNonceOffset);
    write_u16(header.counter, out + kCounterOffset);
    std::copy(header.vin.begin(), header.vin.end(), out + kVinOffset);
    out[kAttribute1Offset] = header.attribute_1;
    out[kAttribute2Offset] = header.attribute_2;
    out[kAttribute3Offset] = header.attribute_3;
    write_u16(header.attribute_word, out + kAttributeWordOffset);
    std::copy(header.expected_hash.begin(), header.expected_hash.end(), out + kExpectedHashOffset);
    out[kEntryCountOffset] = header.entry_count;
    return true;
}

bool is_erase(std::uint16_t counter, const std::uint8_t vin[kVinSize]) {
    // Both parts must match, so counter 0xFFFF together with any other VIN byte is treated as an
    // ordinary container.
    return counter == kEraseCounter &&
           std::all_of(vin, vin + kVinSize, [](std::uint8_t b) { return b == kEraseVinByte; });
}

bool is_erase(const Container_header& header) {
    return is_erase(header.counter, header.vin.data());
}

std::array<std::uint8_t, kVinSize> erase_vin() {
    std::array<std::uint8_t, kVinSize> vin{};
    vin.fill(kEraseVinByte);
    return vin;
}

std::size_t ciphertext_length(std::size_t container_length) {
    // A 100-byte container has 100 - 70 = 30 ciphertext bytes. Lengths below 70 give 0 instead of
    // wrapping the unsigned subtraction.
    return container_length < kMinContainerSize ? 0 : container_length - kMinContainerSize;
}

std::size_t tag_offset(std::size_t container_length) {
    // For a 100-byte container the tag starts at 54 + 30 = 84, which is the last 16 bytes.
    return kCiphertextOffset + ciphertext_length(container_length);
}

bool decode_entry_header(const std::uint8_t* data, std::size_t length, Entry_header* header) {
    if (data == nullptr || header == nullptr || length < kEntryHeaderSize) {
        return false;
    }
    header->type_id = read_u16(data + kEntryTypeIdOffset);
    header->version = read_u16(data + kEntryVersionOffset);
    header->genus = data[kEntryGenusOffset];
    header->attributes = data[kEntryAttributesOffset];
    header->data_length = read_u16(data + kEntryDataLengthOffset);
    return true;
}

bool encode_entry_header(const Entry_header& header, std::uint8_t* out, std::size_t capacity) {
    if (out == nullptr || capacity < kEntryHeaderSize) {
        return false;
    }
    write_u16(header.type_id, out + kEntryTypeIdOffset);
    write_u16(header.version, out + kEntryVersionOffset);
    out[kEntryGenusOffset] = header.genus;
    out[kEntryAttributesOffset] = header.attributes;
    write_u16(header.data_length, out + kEntryDataLengthOffset);
    return true;
}

bool decode_entry(const std::uint8_t* plaintext, std::size_t length, std::size_t offset,
                  Entry_view* entry) {
    // Rejecting offset > length keeps length - offset from wrapping; offset == length passes here
    // but then fails in decode_entry_header, which needs kEntryHeaderSize bytes.
    if (plaintext == nullptr || entry == nullptr || offset > length) {
        return false;
    }
    Entry_header header;
    if (!decode_entry_header(plaintext + offset, length - offset, &header)) {
        return false;
    }
    // The subtraction cannot wrap because the header decode proved that at least kEntryHeaderSize
    // bytes remain. With length 20 and offset 4, 8 data bytes remain, so a data_length of 9 is
    // rejected.
    if (header.data_length > length - offset - kEntryHeaderSize) {
        return false;
    }
    entry->header = header;
    entry->offset = offset;
    // data points into plaintext, so the view is usable only while that buffer lives.
    entry->data = plaintext + offset + kEntryHeaderSize;
    return true;
}

std::size_t next_entry_offset(const Entry_view& entry) {
    // An entry at offset 4 with data_length 8 is followed by one at 4 + 8 + 8 = 20.
    return entry.offset + kEntryHeaderSize + entry.header.data_length;
}

bool entries_fill_plaintext(const std::uint8_t* plaintext, std::size_t length,
                            std::size_t entry_count) {
    if (plaintext == nullptr) {
        // Without a buffer only the empty case passes: zero entries over zero bytes.
        return entry_count == 0 && length == 0;
    }
    std::size_t offset = 0;
    for (std::size_t i = 0; i < entry_count; ++i) {
        Entry_view entry;
        if (!decode_entry(plaintext, length, offset, &entry)) {
            return false;
        }
        offset = next_entry_offset(entry);
    }
    // Bytes left after the last counted entry fail the check, as does a count of zero over a
    // non-empty plaintext.
    return offset == length;
}

bool is_derive(const Entry_header& header) {
    return (header.attributes & kDeriveAttribute) != 0;
}

bool derive_source(const Entry_view& entry, std::uint16_t* source_type_id) {
    if (source_type_id == nullptr || entry.data == nullptr ||
        entry.header.data_length < kDeriveSourceSize) {
        return false;
    }
    *source_type_id = read_u16(entry.data);
    return true;
}

bool derivation_params(std::uint16_t type_id, std::uint16_t version, std::uint8_t genus,
                       Derivation_params* params) {
    if (params == nullptr) {
        return false;
    }
    std::uint16_t key_length = 0;
    std::uint32_t derivation_key = kDerivationKeySymmetric;
    // The genus selects the key length and the derivation key: kGenusKey16 gives 16 and
    // kGenusKey32 gives 32, both symmetric, while kGenusEllipticKey gives 32 with the elliptic
    // key. Any other genus returns false and leaves params untouched.
    switch (genus) {
        case kGenusKey16:
            key_length = 16;
            break;
        case kGenusKey32:
            key_length = 32;
            break;
        case kGenusEllipticKey:
            key_length = 32;
            derivation_key = kDerivationKeyElliptic;
            break;
        default:
            return false;
    }
    Derivation_params result;
    result.derivation_key = derivation_key;
    // The first six bytes are type id, version and key length, each big-endian; type 7, version 1
    // and length 32 give 00 07 00 01 00 20, matching kContainerKeyParams.
    write_u16(type_id, result.bytes.data());
    write_u16(version, result.bytes.data() + 2);
    write_u16(key_length, result.bytes.data() + 4);
    result.length = kShortDerivationParamsSize;
    // Elliptic parameters append the 32 bytes of kEllipticBound, so their length is 6 + 32 = 38.
    if (derivation_key == kDerivationKeyElliptic) {
        std::copy(kEllipticBound.begin(), kEllipticBound.end(),
                  result.bytes.begin() + kShortDerivationParamsSize);
        result.length = kEllipticDerivationParamsSize;
    }
    *params = result;
    return true;
}

Hash_header_message hash_header_message(std::uint16_t counter, const std::uint8_t vin[kVinSize],
                                        std::uint8_t attribute_1, std::uint8_t attribute_2,
                                        std::uint8_t attribute_3, std::uint16_t attribute_word) {
    // Layout: counter at bytes 0-1, VIN at 2-18, the three attributes at 19-21 and the word at
    // 22-23; the static_assert ties this to kHashHeaderMessageSize.
    constexpr std::size_t kVinAt = 2;
    constexpr std::size_t kAttributesAt = kVinAt + kVinSize;
    constexpr std::size_t kAttributeWordAt = kAttributesAt + 3;
    static_assert(kAttributeWordAt + 2 == kHashHeaderMessageSize);
    Hash_header_message message{};
    write_u16(counter, message.data());
    std::copy_n(vin, kVinSize, message.begin() + kVinAt);
    message[kAttributesAt] = attribute_1;
    message[kAttributesAt + 1] = attribute_2;
    message[kAttributesAt + 2] = attribute_3;
    write_u16(attribute_word, message.data() + kAttributeWordAt);
    return message;
}

Hash_key_message hash_key_message(std::uint16_t type_id, std::uint16_t version, std::uint8_t genus,
                                  std::uint8_t attributes) {
    Hash_key_message message{};
    // Layout: type id at bytes 0-1, version at 2-3, genus at 4 and attributes at 5.
    write_u16(type_id, message.data());
    write_u16(version, message.data() + 2);
    message[4] = genus;
    message[5] = attributes;
    return message;
}

bool is_hash_key_genus(std::uint8_t genus) {
    // The range is inclusive at both ends, so genus values 17 through 47 are MACed as keys.
    return genus >= kFirstHashKeyGenus && genus <= kLastHashKeyGenus;
}

}  // namespace qiva::dlc
