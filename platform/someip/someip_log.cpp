/*
 * Provides the transport's single logger, made on first use by a function-local static that every
 * caller shares, and the fixed text forms of a 16-bit value and of a header's fields for log
 * lines.
 */
#include "platform/someip/someip_log.h"

#include <cstdio>

namespace qiva::someip {

ara::log::Logger& logger() {
    static ara::log::Logger& context =
        ara::log::CreateLogger("SOIP", "SOME/IP transport", ara::log::LogLevel::kInfo);
    return context;
}

std::string hex16(std::uint16_t value) {
    char text[8];
    // Eight bytes hold "0x", four hex digits and the terminator; snprintf truncates rather than
    // overflows.
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::string describe(const Header& header) {
    char text[112];
    // With 16-bit ids and 8-bit type and code, the longest text, with a five-digit session, needs
    // 84 bytes including its terminator.
    std::snprintf(text, sizeof text,
                  "service 0x%04X method 0x%04X client 0x%04X session %u type 0x%02X return code "
                  "0x%02X",
                  static_cast<unsigned>(header.service_id), static_cast<unsigned>(header.method_id),
                  static_cast<unsigned>(header.client_id), static_cast<unsigned>(header.session_id),
                  static_cast<unsigned>(header.message_type),
                  static_cast<unsigned>(header.return_code));
    return text;
}

}  // namespace qiva::someip
