/*
 * Creates the COM logger once and hands the same logger to both namespaces.
 */
#include "platform/log/com_logger.h"

#include <cstdlib>

namespace ac::com::cpp_binding {

ara::log::Logger& logger() {
    // The level is read only once, at first use. An unknown name leaves kWarn, because parse_level
    // changes nothing when it fails. If a COM context already exists, CreateLogger returns it with
    // its old level.
    static ara::log::Logger& com_logger = []() -> ara::log::Logger& {
        ara::log::LogLevel level = ara::log::LogLevel::kWarn;
        if (const char* value = std::getenv("QIVA_PLATFORM_COM_LOG_LEVEL")) {
            ara::log::parse_level(value, level);
        }
        return ara::log::CreateLogger("COM", "communication trace incidents", level);
    }();
    return com_logger;
}

}  // namespace ac::com::cpp_binding

namespace ara::com {

ara::log::Logger& logger() {
    return ac::com::cpp_binding::logger();
}

}  // namespace ara::com
