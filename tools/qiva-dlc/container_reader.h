// Opens a download container with the root key: checks what the core checks before storing
// (length, version, tag, entry structure) and hands back header and entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/dlc_format.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::dlc {

struct Opened_entry {
    Entry_header header;
    std::vector<std::uint8_t> data;
};

struct Opened_container {
    std::size_t size = 0;
    Container_header header;
    std::vector<Opened_entry> entries;
};

// Throws Dlc_error naming the first check that fails.
Opened_container open_container(const std::vector<std::uint8_t>& container,
                                const Root_key& root_key);

// Human-readable listing, one field or entry per line.
std::string describe(const Opened_container& container);

}  // namespace qiva::dlc
