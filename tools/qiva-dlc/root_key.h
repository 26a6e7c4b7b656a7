// The root key (type id 1) the target currently holds: the container key is derived from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qiva::dlc {

constexpr std::size_t kRootKeySize = 32;
using Root_key = std::array<std::uint8_t, kRootKeySize>;

// Reads a root-key file of exactly kRootKeySize raw bytes; throws Dlc_error otherwise.
Root_key read_root_key(const std::string& path);

}  // namespace qiva::dlc
