// Where a SOME/IP peer is reached: an IPv4 address, a port and the transport protocol. Shared
// by the transport and service discovery.
//
// Temporary copy of the transport's platform/someip/endpoint.h, so that service discovery
// builds on its own; it goes once both are on one branch.
#pragma once

#include <asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>
#include <tuple>

namespace qiva::someip {

// The values are the IP protocol numbers, as endpoint options carry them.
enum class Protocol : std::uint8_t { tcp = 0x06, udp = 0x11 };

struct Endpoint {
    asio::ip::address_v4 address;
    std::uint16_t port{0};
    Protocol protocol{Protocol::tcp};

    // "127.0.0.2:30501/tcp"
    std::string to_string() const {
        return address.to_string() + ":" + std::to_string(port) +
               (protocol == Protocol::tcp ? "/tcp" : "/udp");
    }
    friend bool operator==(const Endpoint& a, const Endpoint& b) {
        return a.address == b.address && a.port == b.port && a.protocol == b.protocol;
    }
    friend bool operator!=(const Endpoint& a, const Endpoint& b) { return !(a == b); }
    friend bool operator<(const Endpoint& a, const Endpoint& b) {
        return std::make_tuple(a.address.to_uint(), a.port, a.protocol) <
               std::make_tuple(b.address.to_uint(), b.port, b.protocol);
    }
};

}  // namespace qiva::someip
