/*
 * Holds the configured type ids and finds a type id's position by linear search.
 */
#include "core/type_id_config.h"

namespace qiva::core {

const std::array<std::uint16_t, kTypeIdCount> kTypeIdTable = {
    1,   3,   10,  11,  12,  13,  14,  15,  99,  255, 256, 600, 601, 750,
    751, 752, 756, 757, 758, 759, 760, 761, 762, 763, 764, 767, 768, 769};

std::size_t type_id_position(std::uint16_t type_id) noexcept {
    std::size_t position = 0;
    // An absent id ends at kTypeIdCount; 256 stops at 10.
    while (position < kTypeIdCount && kTypeIdTable[position] != type_id) {
        ++position;
    }
    return position;
}

}  // namespace qiva::core
