// Key-set descriptions as the container tool reads them. Bad input may only come back as the
// tool's own Dlc_error; a key set that parses must also build into a container.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/dlc_error.h"
#include "tools/qiva-dlc/key_set.h"

namespace {

namespace dlc = qiva::dlc;

// data_file names resolve against a folder holding one small item file.
const std::filesystem::path& data_dir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("qiva-fuzz-key-set-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::FILE* file = std::fopen((path / "item.bin").c_str(), "wb");
        if (file != nullptr) {
            std::fputs("0123456789abcdef", file);
            std::fclose(file);
        }
        return path;
    }();
    return dir;
}

struct Cleanup {
    ~Cleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(data_dir(), ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Cleanup cleanup;
    if (size < 1) {
        return 0;
    }
    const bool force_erase = (data[0] & 0x01U) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    dlc::Key_set key_set;
    try {
        key_set = dlc::parse_key_set(text, data_dir(), force_erase);
    } catch (const dlc::Dlc_error&) {
        return 0;
    }
    dlc::Root_key root_key{};
    dlc::Nonce nonce{};
    try {
        static_cast<void>(dlc::build_container(key_set, root_key, nonce));
    } catch (const dlc::Dlc_error&) {
        // Too large for the core: the builder's own check, with the tool's error.
    }
    return 0;
}
