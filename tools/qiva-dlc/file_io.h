// File access of the container tool: whole-file reads and all-or-nothing writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qiva::dlc {

// Reads a whole file of at most `max_size` bytes; reading stops just past that, so a path
// naming a device or an endless pipe cannot make the tool read forever. `what` names the file
// in the errors: "cannot read WHAT 'PATH'" and "WHAT 'PATH' is larger than MAX bytes".
std::vector<std::uint8_t> read_binary_file(const std::string& path, const std::string& what,
                                           std::size_t max_size);

// Writes into a temporary file next to `path`, syncs it and renames it over `path`, so that a
// failure never leaves a partial file behind. Throws Dlc_error naming the file on failure.
void write_file_atomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace qiva::dlc
