// The 16-byte SOME/IP message header: its fields, their byte layout and the checks that tell
// where a message ends. Everything here works on plain bytes, without sockets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qiva::someip {

inline constexpr std::size_t header_size = 16;
// The length field counts from the client id on: 8 header bytes plus the payload.
inline constexpr std::uint32_t length_of_empty_payload = 8;
inline constexpr std::uint8_t protocol_version = 1;
inline constexpr std::uint8_t interface_version = 1;

namespace message_type {
inline constexpr std::uint8_t request = 0x00;
inline constexpr std::uint8_t request_no_return = 0x01;
inline constexpr std::uint8_t notification = 0x02;
inline constexpr std::uint8_t response = 0x80;
inline constexpr std::uint8_t error = 0x81;
// Marks a segment of a message split by the transport protocol for large messages.
inline constexpr std::uint8_t tp_flag = 0x20;
}  // namespace message_type

namespace return_code {
inline constexpr std::uint8_t ok = 0x00;
inline constexpr std::uint8_t not_ok = 0x01;
inline constexpr std::uint8_t unknown_service = 0x02;
inline constexpr std::uint8_t unknown_method = 0x03;
inline constexpr std::uint8_t not_ready = 0x04;
inline constexpr std::uint8_t not_reachable = 0x05;
inline constexpr std::uint8_t timeout = 0x06;
inline constexpr std::uint8_t wrong_protocol_version = 0x07;
inline constexpr std::uint8_t wrong_interface_version = 0x08;
inline constexpr std::uint8_t malformed_message = 0x09;
inline constexpr std::uint8_t wrong_message_type = 0x0A;
}  // namespace return_code

struct Header {
    std::uint16_t service_id{0};
    std::uint16_t method_id{0};
    std::uint32_t length{length_of_empty_payload};
    std::uint16_t client_id{0};
    std::uint16_t session_id{0};
    std::uint8_t protocol_version{someip::protocol_version};
    std::uint8_t interface_version{someip::interface_version};
    std::uint8_t message_type{message_type::request};
    std::uint8_t return_code{return_code::ok};

    // Header and payload; only meaningful once the length field passed its check.
    std::size_t message_size() const noexcept {
        return header_size - length_of_empty_payload + length;
    }
    std::size_t payload_size() const noexcept { return length - length_of_empty_payload; }
};

using Header_bytes = std::array<std::uint8_t, header_size>;

Header_bytes encode_header(const Header& header) noexcept;
// Reads the fields of the first header_size bytes as they are; checks nothing.
Header decode_header(const std::uint8_t* bytes) noexcept;

// A header with the length field set for a payload of that size.
Header with_payload_size(Header header, std::size_t payload_size) noexcept;

// How a buffer of received bytes starts, as far as message boundaries go.
enum class Frame_status : std::uint8_t {
    complete,          // a whole message of message_size bytes is there
    incomplete,        // the header or the payload is still missing
    length_too_small,  // the length field is below 8: the message cannot be delimited
    too_long,          // the message would exceed the size limit
};

// Checks the start of `size` received bytes. When a header is there, `header` is set
// (also for the two refusals, so that an error can still be answered).
Frame_status frame(const std::uint8_t* bytes, std::size_t size, std::size_t max_message_size,
                   Header& header) noexcept;

}  // namespace qiva::someip
