// One record of the trusted application's key-status data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qiva::service {

struct Key_status_record {
    static constexpr std::size_t kSize = 4;

    std::uint16_t type_id;  // little-endian on the wire
    std::uint8_t before_call_marker;
    std::uint8_t after_call_marker;

    // `bytes` holds at least kSize bytes.
    static Key_status_record decode(const std::uint8_t* bytes) noexcept {
        return {static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)), bytes[2], bytes[3]};
    }
};

}  // namespace qiva::service
