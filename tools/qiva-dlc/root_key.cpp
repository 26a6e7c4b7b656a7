#include "tools/qiva-dlc/root_key.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "tools/qiva-dlc/dlc_error.h"

namespace qiva::dlc {

Root_key read_root_key(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Dlc_error("cannot read root key file '" + path + "'");
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw Dlc_error("cannot read root key file '" + path + "'");
    }
    if (bytes.size() != kRootKeySize) {
        throw Dlc_error("root key file '" + path + "' holds " + std::to_string(bytes.size()) +
                        " bytes, expected exactly 32");
    }
    Root_key key{};
    for (std::size_t i = 0; i < kRootKeySize; ++i) {
        key[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    return key;
}

}  // namespace qiva::dlc
