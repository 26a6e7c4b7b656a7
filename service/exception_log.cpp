/*
 * Rethrows the stored exception to learn its type and writes one error line for it; nothing
 * escapes.
 */
#include "service/exception_log.h"

#include <system_error>

#include "platform/log/logging.h"

namespace qiva::service {

void log_exception(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& caught) {
        // Caught ahead of std::exception, its base class, or this branch would never be reached.
        ara::log::LogError() << "std::system_error: " << caught.what();
    } catch (const std::exception& caught) {
        ara::log::LogError() << "std::exception: " << caught.what();
    } catch (...) {
        ara::log::LogError() << "Unknown exception happened";
    }
}

}  // namespace qiva::service
