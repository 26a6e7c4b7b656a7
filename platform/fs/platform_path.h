// Where the development platform keeps the files the system reads by absolute path. On the
// target these are the real paths; on a development machine QIVA_PLATFORM_FS_ROOT names a
// directory that stands in for "/", so tests and the demo can provide the files without root.
#pragma once

#include <string>

namespace qiva::platform {

// An absolute path under QIVA_PLATFORM_FS_ROOT when that is set and not empty; the path
// unchanged otherwise, and always for a relative path.
std::string resolve_path(const std::string& path);

}  // namespace qiva::platform
