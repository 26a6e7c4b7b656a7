// The data of a routine's UDSServiceFailed error: two UDS negative-response bytes, sent as
// exactly these two bytes.
#pragma once

#include <cstdint>
#include <tuple>

namespace zet::services::diag {

struct Uds_negative_response {
    std::uint8_t first;
    std::uint8_t second;

    static constexpr auto members() {
        return std::make_tuple(&Uds_negative_response::first, &Uds_negative_response::second);
    }
    bool operator==(const Uds_negative_response& other) const {
        return first == other.first && second == other.second;
    }
};

// The answers a routine gives instead of running.
inline constexpr Uds_negative_response invalid_length{0x00, 0x13};
inline constexpr Uds_negative_response bad_input{0x00, 0x31};
inline constexpr Uds_negative_response no_result_available{0x24, 0x00};

}  // namespace zet::services::diag
