// How one element is laid out on the wire: byte order and the sizes of its length fields.
#pragma once

#include <cstdint>

namespace ac::com::cpp_binding {

struct Serialization_settings {
    static constexpr std::uint32_t big_endian = 4321;
    static constexpr std::uint32_t little_endian = 1234;  // the host order

    std::uint64_t reserved{0};  // carried, not interpreted
    // Anything but little_endian counts as not host order: bytes are reversed.
    std::uint32_t byte_order{big_endian};
    std::uint32_t flags{1};  // carried, not interpreted
    std::uint64_t array_length_field_size{4};
    std::uint64_t string_length_field_size{4};
    std::uint64_t struct_length_field_size{4};

    bool is_host_order() const noexcept { return byte_order == little_endian; }
};

// The settings every service of the daemon uses: big-endian, 4-byte length fields.
inline constexpr Serialization_settings default_settings{};

}  // namespace ac::com::cpp_binding
