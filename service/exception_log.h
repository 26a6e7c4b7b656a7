// How the daemon reports an exception it cannot handle: one error line, the same wherever it
// is caught.
#pragma once

#include <exception>

namespace qiva::service {

// "std::system_error: " or "std::exception: " followed by what(), or "Unknown exception
// happened" for anything else.
void log_exception(const std::exception_ptr& error) noexcept;

}  // namespace qiva::service
