#include "tools/qiva-dlc/root_key.h"

#include <vector>

#include "tools/qiva-dlc/dlc_error.h"
#include "tools/qiva-dlc/file_io.h"

namespace qiva::dlc {

Root_key read_root_key(const std::string& path) {
    // Bounded so that naming a device cannot make the tool read forever.
    const std::vector<std::uint8_t> bytes = read_binary_file(path, "root key file", 4096);
    if (bytes.size() != kRootKeySize) {
        throw Dlc_error("root key file '" + path + "' holds " + std::to_string(bytes.size()) +
                        " bytes, expected exactly 32");
    }
    Root_key key{};
    for (std::size_t i = 0; i < kRootKeySize; ++i) {
        key[i] = bytes[i];
    }
    return key;
}

}  // namespace qiva::dlc
