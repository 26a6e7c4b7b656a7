// Reads one of the core's variable-length lists (key list, missing-key list) the way the
// data identifiers report it: result, entry count and the bytes of the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/lib_qiva.h"

namespace zet::services::diag {

struct List_read {
    std::uint8_t result;
    std::uint8_t entry_count;
    std::vector<std::uint8_t> bytes;
};

using List_operation = Qiva_result (Lib_qiva_interface::*)(std::uint32_t* length,
                                                           std::uint8_t* buffer);

// Room for every list the configured key set can produce.
inline constexpr std::uint32_t list_capacity = 1024;

// The entry count is length / entry_size when the core succeeded and the length itself when
// it failed (its low 8 bits either way). The bytes are the first `length` bytes of a zeroed
// buffer, but never more than the buffer holds: a core that reports the size it would need
// makes the length exceed the buffer.
List_read read_list(Lib_qiva_interface& core, List_operation operation, std::size_t entry_size);

}  // namespace zet::services::diag
