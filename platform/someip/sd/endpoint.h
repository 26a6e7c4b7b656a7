// Plain endpoint types shared by the SOME/IP transport and service discovery.
//
// Temporary copy for building service discovery on its own: the transport's
// platform/someip/endpoint.h holds the same declarations and replaces this file once both
// are on one branch.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include <asio/ip/address_v4.hpp>

namespace qiva::someip {

enum class Protocol : std::uint8_t { tcp = 0x06, udp = 0x11 };

struct Endpoint {
    asio::ip::address_v4 address;
    std::uint16_t port = 0;
    Protocol protocol = Protocol::udp;
};

inline bool operator==(const Endpoint& left, const Endpoint& right) {
    return left.address == right.address && left.port == right.port &&
           left.protocol == right.protocol;
}
inline bool operator!=(const Endpoint& left, const Endpoint& right) {
    return !(left == right);
}
inline bool operator<(const Endpoint& left, const Endpoint& right) {
    return std::tie(left.address, left.port, left.protocol) <
           std::tie(right.address, right.port, right.protocol);
}

// "127.0.0.2:30501/tcp"
inline std::string to_string(const Endpoint& endpoint) {
    return endpoint.address.to_string() + ":" + std::to_string(endpoint.port) +
           (endpoint.protocol == Protocol::tcp ? "/tcp" : "/udp");
}

}  // namespace qiva::someip
