// The key-set hash the core computes over its stored items once a container is applied; the
// builder announces it in the container so that the core's verification accepts the set.
#pragma once

#include <array>
#include <vector>

#include "core/dlc_format.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"

namespace qiva::dlc {

using Key_set_hash = std::array<std::uint8_t, kHashSize>;

// Hash over the header fields of `key_set` and the resolved entries, walking the configured
// type ids in table order. Type ids without an entry hold no item afterwards and do not
// count, except type id 1: without an entry the target keeps `root_key`, whose record is then
// taken as version 0, attributes 0, genus 18 (that of a target that never stored a root-key
// entry).
Key_set_hash compute_key_set_hash(const Key_set& key_set,
                                  const std::vector<Resolved_entry>& entries,
                                  const Root_key& root_key);

// resolve_entries followed by compute_key_set_hash.
Key_set_hash expected_key_set_hash(const Key_set& key_set, const Root_key& root_key);

}  // namespace qiva::dlc
