// A key set as described in a key-set JSON file: what one download container carries.
//
//   {
//     "vin": "WDB12345678901234",          // exactly 17 ASCII characters (normal container)
//     "erase": true,                       // instead of "vin": an erase container
//     "counter": 7,                        // 1..65535 (an erase container uses 65535)
//     "attributes": [1, 2, 3],             // container attributes 1..3
//     "attribute_word": 4660,
//     "entries": [
//       {"type_id": 1, "version": 1, "genus": 18, "attributes": 0, "data": "00..1f"},
//       {"type_id": 750, "version": 2, "genus": 1, "data_file": "cert.der"},
//       {"type_id": 10, "version": 1, "genus": 17, "derive_from": 1}
//     ]
//   }
//
// data_file paths are relative to the key-set file. Every violation is reported as a
// Dlc_error naming the field (and entry) at fault.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/dlc_format.h"

namespace qiva::dlc {

struct Key_set_entry {
    std::uint16_t type_id = 0;
    std::uint16_t version = 0;
    std::uint8_t genus = 0;
    // As stored in the key record; kDeriveAttribute is set exactly for derive entries.
    std::uint8_t attributes = 0;
    // Carried entries: the item's bytes.
    std::vector<std::uint8_t> data;
    // Derive entries: the type id whose key material the key is derived from.
    std::optional<std::uint16_t> derive_from;
};

struct Key_set {
    bool erase = false;
    std::array<std::uint8_t, kVinSize> vin{};
    std::uint16_t counter = 0;
    std::array<std::uint8_t, 3> attributes{};
    std::uint16_t attribute_word = 0;
    // In container order: the type-id-1 entry (if any) first, the others as listed.
    std::vector<Key_set_entry> entries;
};

// Parses and checks a key set. `force_erase` makes it an erase container even without
// "erase": true.
Key_set parse_key_set(const std::string& json_text, const std::filesystem::path& base_dir,
                      bool force_erase = false);
// Reads and parses a key-set file; data_file paths resolve against its folder.
Key_set load_key_set(const std::string& path, bool force_erase = false);
// An erase container without entries.
Key_set erase_key_set();

}  // namespace qiva::dlc
