// The fixed table of configured type ids. Position p (0-based) is slot number p + 1 toward
// the trusted application; type id 1 is the root key of the key set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qiva::core {

constexpr std::size_t kTypeIdCount = 28;

// Type ids in configuration order.
extern const std::array<std::uint16_t, kTypeIdCount> kTypeIdTable;

// The root key of the set; required and treated specially throughout.
constexpr std::uint16_t kRootTypeId = 1;

// Position of a type id in the table, or kTypeIdCount when it is not configured.
std::size_t type_id_position(std::uint16_t type_id) noexcept;

inline bool type_id_configured(std::uint16_t type_id) noexcept {
    return type_id_position(type_id) < kTypeIdCount;
}

}  // namespace qiva::core
