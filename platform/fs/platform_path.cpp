/*
 * Maps absolute paths into the directory that QIVA_PLATFORM_FS_ROOT names, reading the variable
 * again on every call.
 */
#include "platform/fs/platform_path.h"

#include <cstdlib>

namespace qiva::platform {

std::string resolve_path(const std::string& path) {
    const char* root = std::getenv("QIVA_PLATFORM_FS_ROOT");
    if (root == nullptr || root[0] == '\0' || path.empty() || path.front() != '/') {
        return path;
    }
    std::string resolved = root;
    // Trailing slashes are stripped, so "/srv/root/" joined with "/etc/x" gives "/srv/root/etc/x"
    // and no double slash.
    while (!resolved.empty() && resolved.back() == '/') {
        resolved.pop_back();
    }
    return resolved + path;
}

}  // namespace qiva::platform
