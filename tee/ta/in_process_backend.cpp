/*
 * Hands back a Trusted_app, built from the storage directory, optional root key and file seam, as
 * the in-process Backend.
 */
#include "tee/in_process_backend.h"

#include <stdexcept>

#include "tee/ta/trusted_app.h"

namespace qiva::tee {

std::unique_ptr<Backend> make_in_process_backend(
    const std::string& storage_dir, const std::optional<std::vector<std::uint8_t>>& root_key,
    std::unique_ptr<ta::Store_files> files) {
    return std::make_unique<ta::Trusted_app>(storage_dir, root_key, std::move(files));
}

}  // namespace qiva::tee
