/*
 * Keeps one process-wide core running on an in-process simulated trusted application, with its
 * store in a fresh temporary directory. The constructor fixes the root key and the directory.
 * open_store installs a backend on the ta<generation> subdirectory and brings the core up through
 * reload_core. reset_store deletes that subdirectory and opens the next generation. The destructor
 * shuts the core down and removes the whole directory.
 */
#include "fuzz/core_harness.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/core_state.h"
#include "core/qiva_api.h"
#include "tee/in_process_backend.h"
#include "tee/tee_backend.h"

namespace qiva::fuzz {

Core_harness& Core_harness::instance() {
    static Core_harness harness;
    return harness;
}

Core_harness::Core_harness() {
    // Millions of refused inputs would otherwise each print a line.
    ::setenv("QIVA_PLATFORM_LOG_CONSOLE", "0", 0);
    ::setenv("QIVA_PLATFORM_LOG_DLT", "0", 0);
    for (std::size_t i = 0; i < root_key_.size(); ++i) {
        // Root key bytes 0xA0, 0xA1, 0xA2 and so on, so every run uses the same key.
        root_key_[i] = static_cast<std::uint8_t>(0xA0U + i);
    }
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/qiva-fuzz-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why pattern holds the created name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot create a store directory under %s\n", base.c_str());
        std::abort();
    }
    base_dir_ = pattern;
    open_store();
}

Core_harness::~Core_harness() {
    qiva_deinit();
    tee::reset_backend();
    std::error_code ignored;
    std::filesystem::remove_all(base_dir_, ignored);
}

void Core_harness::open_store() {
    const std::string dir = base_dir_ + "/ta" + std::to_string(generation_);
    tee::set_backend(tee::make_in_process_backend(
        dir, std::vector<std::uint8_t>(root_key_.begin(), root_key_.end())));
    reload_core();
    if (!core::core_state().module_initialised) {
        std::fprintf(stderr, "the core did not come up on the store in %s\n", dir.c_str());
        std::abort();
    }
}

void Core_harness::reload_core() {
    qiva_deinit();
    core::core_state().module_initialised = false;
    // Any locked entry brings the core up again.
    Qiva_status status{};
    static_cast<void>(libQIVA_GetStatus(&status));
}

void Core_harness::reset_store() {
    // The core is shut down before its store directory is deleted.
    qiva_deinit();
    std::error_code ignored;
    std::filesystem::remove_all(base_dir_ + "/ta" + std::to_string(generation_), ignored);
    // Each generation gets a new directory name, so a removal that failed silently leaves nothing
    // for the new store to reuse.
    ++generation_;
    open_store();
}

}  // namespace qiva::fuzz
