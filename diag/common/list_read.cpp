/*
 * Reads a core list through a member pointer into a zeroed list_capacity buffer, then packs the
 * result byte, entry count and trimmed bytes.
 */
#include "diag/common/list_read.h"

#include <algorithm>

#include "diag/common/result_byte.h"

namespace zet::services::diag {

List_read read_list(Lib_qiva_interface& core, List_operation operation, std::size_t entry_size) {
    std::vector<std::uint8_t> buffer(list_capacity, 0);
    std::uint32_t length = list_capacity;
    const Qiva_result result = (core.*operation)(&length, buffer.data());
    // A success with length 56 and entry size 4 gives 14 entries.
    const std::uint32_t entry_count =
        result == QIVA_OK ? length / static_cast<std::uint32_t>(entry_size) : length;
    buffer.resize(std::min(length, list_capacity));
    return List_read{result_byte(result), static_cast<std::uint8_t>(entry_count & 0xFFU),
                     std::move(buffer)};
}

}  // namespace zet::services::diag
