/*
 * Converts a SOME/IP header between its struct and its wire bytes, field by field at fixed
 * offsets, with multi-byte fields stored big-endian. It also checks whether a byte buffer starts
 * with a whole, acceptable message; frame is the check the stream framer builds on.
 */
#include "platform/someip/header.h"

namespace qiva::someip {
namespace {

// Offsets of the fields within the header.
namespace offset {
constexpr std::size_t service_id = 0;
constexpr std::size_t method_id = 2;
constexpr std::size_t length = 4;
constexpr std::size_t client_id = 8;
constexpr std::size_t session_id = 10;
constexpr std::size_t protocol_version = 12;
constexpr std::size_t interface_version = 13;
constexpr std::size_t message_type = 14;
constexpr std::size_t return_code = 15;
}  // namespace offset

// The most significant byte goes first: 0x1234 is written as 0x12, 0x34, and get16 reads it back
// the same way.
void put16(std::uint8_t* out, std::uint16_t value) noexcept {
    out[0] = static_cast<std::uint8_t>(value >> 8U);
    out[1] = static_cast<std::uint8_t>(value);
}

void put32(std::uint8_t* out, std::uint32_t value) noexcept {
    out[0] = static_cast<std::uint8_t>(value >> 24U);
    out[1] = static_cast<std::uint8_t>(value >> 16U);
    out[2] = static_cast<std::uint8_t>(value >> 8U);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint16_t get16(const std::uint8_t* in) noexcept {
    return static_cast<std::uint16_t>((in[0] << 8U) | in[1]);
}

std::uint32_t get32(const std::uint8_t* in) noexcept {
    return (std::uint32_t{in[0]} << 24U) | (std::uint32_t{in[1]} << 16U) |
           (std::uint32_t{in[2]} << 8U) | std::uint32_t{in[3]};
}

}  // namespace

Header_bytes encode_header(const Header& header) noexcept {
    Header_bytes out{};
    put16(&out[offset::service_id], header.service_id);
    put16(&out[offset::method_id], header.method_id);
    put32(&out[offset::length], header.length);
    put16(&out[offset::client_id], header.client_id);
    put16(&out[offset::session_id], header.session_id);
    out[offset::protocol_version] = header.protocol_version;
    out[offset::interface_version] = header.interface_version;
    out[offset::message_type] = header.message_type;
    out[offset::return_code] = header.return_code;
    return out;
}

// This reads header_size bytes at bytes without checking; callers must make sure that many bytes
// are there, as frame does.
Header decode_header(const std::uint8_t* bytes) noexcept {
    Header header;
    header.service_id = get16(bytes + offset::service_id);
    header.method_id = get16(bytes + offset::method_id);
    header.length = get32(bytes + offset::length);
    header.client_id = get16(bytes + offset::client_id);
    header.session_id = get16(bytes + offset::session_id);
    header.protocol_version = bytes[offset::protocol_version];
    header.interface_version = bytes[offset::interface_version];
    header.message_type = bytes[offset::message_type];
    header.return_code = bytes[offset::return_code];
    return header;
}

Header with_payload_size(Header header, std::size_t payload_size) noexcept {
    // The length field holds the payload size plus length_of_empty_payload, so a 20-byte payload
    // is written as 20 + length_of_empty_payload.
    header.length = static_cast<std::uint32_t>(payload_size + length_of_empty_payload);
    return header;
}

Frame_status frame(const std::uint8_t* bytes, std::size_t size, std::size_t max_message_size,
                   Header& header) noexcept {
    // Without a full header not even the length is known, so more bytes are awaited.
    if (size < header_size) {
        return Frame_status::incomplete;
    }
    header = decode_header(bytes);
    if (header.length < length_of_empty_payload) {
        return Frame_status::length_too_small;
    }
    // Compared in 64 bits: a length field near 2^32 must not wrap.
    if (std::uint64_t{header.length} + (header_size - length_of_empty_payload) > max_message_size) {
        return Frame_status::too_long;
    }
    // The result is complete only when the whole message, header and payload, is in the buffer;
    // any bytes of the next message are left for the next call.
    return size >= header.message_size() ? Frame_status::complete : Frame_status::incomplete;
}

}  // namespace qiva::someip
