/*
 * Builds the platform's SOME/IP transport from environment variables. An unset or empty variable
 * keeps the default of Transport_settings, and a port that is not a plain decimal number up to
 * 65535 throws. Discovery reads its settings from the same environment, except for the address,
 * which it shares with the transport.
 */
#include "platform/someip/platform_transport.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/someip/sd/sd_settings.h"
#include "platform/someip/someip_transport.h"

namespace qiva::someip {
namespace {

std::uint16_t port_setting(const char* name, std::uint16_t fallback) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so an empty QIVA_PLATFORM_SOMEIP_PORT keeps the fallback.
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    const std::string text(value);
    unsigned port = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, port);
    // rest != end rejects trailing text such as "30501x", and unsigned parsing rejects a sign;
    // "70000" parses but is above 0xFFFF.
    if (error != std::errc() || rest != end || port > 0xFFFF) {
        throw std::runtime_error(std::string("SOME/IP: ") + name + "=\"" + text +
                                 "\" is not a port number (0 to 65535)");
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace

std::unique_ptr<ac::com::Runtime_transport> make_platform_transport(
    std::function<std::shared_ptr<ac::com::static_thread_pool>()> pool) {
    Transport_settings settings;
    if (const char* address = std::getenv("QIVA_PLATFORM_ADDRESS");
        address != nullptr && *address != '\0') {
        settings.address = address;
    }
    settings.port = port_setting("QIVA_PLATFORM_SOMEIP_PORT", settings.port);
    // Discovery runs on the transport's address, which the transport checks itself.
    settings.discovery = sd::sd_settings_from([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // Hiding the address makes sd_settings_from treat it as unset, so only the transport
        // checks it.
        if (value == nullptr || std::string(name) == "QIVA_PLATFORM_ADDRESS") {
            return std::nullopt;
        }
        return std::string(value);
    });
    return std::make_unique<Someip_transport>(std::move(settings), std::move(pool));
}

}  // namespace qiva::someip
