// File access of the container tool: whole-file reads and all-or-nothing writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qiva::dlc {

// Throws Dlc_error naming the file when it cannot be read.
std::vector<std::uint8_t> read_binary_file(const std::string& path);

// Writes into a temporary file next to `path`, syncs it and renames it over `path`, so that a
// failure never leaves a partial file behind. Throws Dlc_error naming the file on failure.
void write_file_atomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace qiva::dlc
