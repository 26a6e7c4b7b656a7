// What each entry of a key set becomes: the bytes the container carries for it and the
// material the trusted application holds for its type id once the container is applied.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dlc_format.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::dlc {

struct Resolved_entry {
    Entry_header header;
    // Entry data in the container: the item, or the big-endian source type id.
    std::vector<std::uint8_t> wire_data;
    // Element 1 of the type id after storing: the carried item or the derived key.
    std::vector<std::uint8_t> material;
};

// Resolves the entries in container order. Derived keys are computed exactly as the trusted
// application derives them: from the source entry's material, or for type id 1 from the
// container's root key entry when there is one and from `root_key` otherwise.
std::vector<Resolved_entry> resolve_entries(const Key_set& key_set, const Root_key& root_key);

}  // namespace qiva::dlc
