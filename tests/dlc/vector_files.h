// Reference data under tests/dlc/vectors (computed by make_vectors.py, independently of the
// builder).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/qiva-dlc/hex.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::dlc::test {

// QIVA_DLC_VECTOR_DIR is fixed when the build is configured.
inline std::string vector_path(const std::string& name) {
    return std::string(QIVA_DLC_VECTOR_DIR) + "/" + name;
}

// Reads only the first whitespace-separated token; a missing file or invalid hex gives an empty
// vector, not an error.
inline std::vector<std::uint8_t> read_hex_vector(const std::string& name) {
    std::ifstream in(vector_path(name));
    std::string text;
    in >> text;
    return from_hex(text).value_or(std::vector<std::uint8_t>{});
}

inline Root_key test_root_key() {
    return read_root_key(vector_path("root_key.bin"));
}

}  // namespace qiva::dlc::test
