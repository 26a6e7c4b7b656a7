// The core's persistent block: the records of the key set and the facts about the last
// accepted container. The trusted application stores it as one 154-byte blob; this codec is
// the only place that knows the byte layout (multi-byte fields little-endian).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/type_id_config.h"

namespace qiva::core {

// Record of one configured position. Version 0 means that no item is stored.
struct Qiva_key_record {
    std::uint16_t version = 0;
    std::uint8_t attributes = 0;  // bit 7: the item was derived
    std::uint8_t genus = 0;
};

constexpr std::size_t kVinSize = 17;
constexpr std::size_t kHashSize = 16;

struct Qiva_persistent_block {
    std::uint16_t training_counter = 0;
    std::uint16_t attribute_word = 0;
    std::uint16_t debug_counter = 0;
    std::array<Qiva_key_record, kTypeIdCount> records{};
    std::array<std::uint8_t, kHashSize> verification_hash{};
    std::array<std::uint8_t, kVinSize> vin{};
    std::uint8_t attribute_1 = 0;
    std::uint8_t attribute_2 = 0;
    std::uint8_t attribute_3 = 0;
};

constexpr std::size_t kPersistentBlockSize = 154;
using Persistent_block_bytes = std::array<std::uint8_t, kPersistentBlockSize>;

Persistent_block_bytes encode_block(const Qiva_persistent_block& block) noexcept;
Qiva_persistent_block decode_block(const Persistent_block_bytes& bytes) noexcept;

// The block of a key set that never received a container.
Qiva_persistent_block default_block() noexcept;

// The VIN stored while no container has been accepted.
std::array<std::uint8_t, kVinSize> unset_vin() noexcept;

}  // namespace qiva::core
