// The simulated trusted application run inside the calling process, for unit tests that want
// real TA behaviour without a `qiva-tee-sim` process.
#ifndef QIVA_TEE_IN_PROCESS_BACKEND_H
#define QIVA_TEE_IN_PROCESS_BACKEND_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tee/ta/store_files.h"
#include "tee/tee_backend.h"

namespace qiva::tee {

/// A backend that runs the trusted application on the store in `storage_dir` (created 0700 when
/// missing). A new store gets `root_key` (exactly 32 bytes) for type id 1, or the development
/// root key when none is given. The store reaches the disk through `files` (tests pass one that
/// fails or counts steps). Throws std::runtime_error when the store cannot be opened or is
/// damaged, or the root key has the wrong size.
std::unique_ptr<Backend> make_in_process_backend(
    const std::string& storage_dir,
    const std::optional<std::vector<std::uint8_t>>& root_key = std::nullopt,
    std::unique_ptr<ta::Store_files> files = ta::make_posix_store_files());

}  // namespace qiva::tee

#endif  // QIVA_TEE_IN_PROCESS_BACKEND_H
