/*
 * Builds Sd_settings from three environment variables read through a lookup function, keeping the
 * defaults for any variable that is missing. Each value is parsed strictly, and a value that is
 * not understood throws a runtime_error built by bad_value. The peer list is read after the
 * unicast address because the own address is filtered out of it.
 */
#include "platform/someip/sd/sd_settings.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace qiva::someip::sd {
namespace {

std::runtime_error bad_value(const char* name, std::string_view value, const char* expected) {
    return std::runtime_error(std::string(name) + ": '" + std::string(value) + "' is not " +
                              expected);
}

asio::ip::address_v4 parse_address(const char* name, std::string_view text) {
    std::error_code error;
    const auto address = asio::ip::make_address_v4(std::string(text), error);
    if (error) {
        throw bad_value(name, text, "an IPv4 address");
    }
    return address;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Empty items are skipped, so "a,,b," is accepted. Repeated addresses and the own unicast address
// are dropped, and first-seen order is kept. An item that does not parse throws, with that item as
// the value.
std::vector<asio::ip::address_v4> parse_peers(const char* name, std::string_view text,
                                              const asio::ip::address_v4& own) {
    std::vector<asio::ip::address_v4> peers;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        // When no comma is left, this item is the last one and the loop ends after it.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) {
            continue;
        }
        const auto peer = parse_address(name, item);
        // A shared peer list may name this process too; it never talks to itself.
        if (peer != own && std::find(peers.begin(), peers.end(), peer) == peers.end()) {
            peers.push_back(peer);
        }
    }
    return peers;
}

}  // namespace

Sd_settings sd_settings_from(const Environment_lookup& lookup) {
    Sd_settings settings;
    if (const auto address = lookup("QIVA_PLATFORM_ADDRESS")) {
        settings.unicast = parse_address("QIVA_PLATFORM_ADDRESS", *address);
    }
    if (const auto multicast = lookup("QIVA_PLATFORM_SD_MULTICAST")) {
        // Only exactly "0" or "1" is accepted; "true" or " 1" throws.
        if (*multicast != "0" && *multicast != "1") {
            throw bad_value("QIVA_PLATFORM_SD_MULTICAST", *multicast, "0 or 1");
        }
        settings.multicast = *multicast == "1";
    }
    if (const auto peers = lookup("QIVA_PLATFORM_SD_PEERS")) {
        // settings.unicast is already set here, from QIVA_PLATFORM_ADDRESS or the loopback
        // default, so that address is removed from the peers.
        settings.peers = parse_peers("QIVA_PLATFORM_SD_PEERS", *peers, settings.unicast);
    }
    return settings;
}

Sd_settings sd_settings_from_environment() {
    return sd_settings_from([](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name)) {
            return std::string(value);
        }
        return std::nullopt;
    });
}

}  // namespace qiva::someip::sd
