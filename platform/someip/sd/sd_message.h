// Service-discovery messages: the SOME/IP header as discovery uses it, the entries array
// (service and eventgroup entries with their option runs) and the options array.
//
// decode() checks every length before it reads and does work linear in the datagram, so
// any input is safe to hand to it. It refuses a message whose framing is broken (header,
// array lengths, option lengths); what a single entry or option means is judged later by
// check_entry() and ipv4_endpoint(), so one bad entry does not cost the good ones beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/someip/endpoint.h"

namespace qiva::someip::sd {

inline constexpr std::uint16_t sd_port = 30490;
inline constexpr std::uint16_t sd_service = 0xFFFF;
inline constexpr std::uint16_t sd_method = 0x8100;
inline constexpr std::uint8_t sd_protocol_version = 1;
inline constexpr std::uint8_t sd_interface_version = 1;
inline constexpr std::uint8_t sd_message_type = 0x02;  // notification
inline constexpr std::uint8_t flag_reboot = 0x80;
inline constexpr std::uint8_t flag_unicast = 0x40;

inline constexpr std::uint16_t any_service = 0xFFFF;
inline constexpr std::uint16_t any_instance = 0xFFFF;
inline constexpr std::uint8_t any_major = 0xFF;
inline constexpr std::uint32_t any_minor = 0xFFFFFFFF;
inline constexpr std::uint32_t ttl_max = 0xFFFFFF;  // 24 bits; this value never expires

// Standard peers drop longer datagrams.
inline constexpr std::size_t max_datagram = 1416;

// 224.244.224.245
inline asio::ip::address_v4 sd_multicast_group() {
    return asio::ip::address_v4(0xE0F4E0F5);
}

enum class Entry_type : std::uint8_t {
    find_service = 0x00,
    offer_service = 0x01,             // TTL 0: stop offer
    subscribe_eventgroup = 0x06,      // TTL 0: stop subscribe
    subscribe_eventgroup_ack = 0x07,  // TTL 0: nack
};

inline constexpr std::uint8_t option_ipv4_endpoint = 0x04;

// Options [index, index + count) of the options array.
struct Option_run {
    std::uint8_t index = 0;
    std::uint8_t count = 0;  // 4 bits on the wire
};

struct Entry {
    std::uint8_t type = 0;  // an Entry_type, or whatever arrived
    Option_run first;
    Option_run second;
    std::uint16_t service = 0;
    std::uint16_t instance = 0;
    std::uint8_t major = 0;
    std::uint32_t ttl = 0;         // seconds, 24 bits
    std::uint32_t minor = 0;       // service entries
    std::uint16_t eventgroup = 0;  // eventgroup entries
    std::uint8_t counter = 0;      // eventgroup entries, 4 bits
};

// An option as framed on the wire: its type and the bytes its length field covers (the
// reserved byte after the type onwards).
struct Option {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> body;
};

struct Sd_message {
    std::uint16_t session = 0;
    std::uint8_t flags = 0;
    std::vector<Entry> entries;
    std::vector<Option> options;
};

bool operator==(const Entry& left, const Entry& right);
bool operator==(const Option& left, const Option& right);
bool operator==(const Sd_message& left, const Sd_message& right);

enum class Message_error : std::uint8_t {
    none,
    header_truncated,
    not_sd,  // service or method id
    protocol_version,
    interface_version,
    message_type,
    return_code,
    length_field,
    sd_header_truncated,
    entries_array_truncated,
    entries_array_partial_entry,
    options_array_truncated,
    option_header_truncated,
    option_zero_length,
    option_overruns_array,
    trailing_bytes,
};

enum class Entry_error : std::uint8_t {
    none,
    unknown_type,
    option_run_beyond_array,
};

enum class Option_error : std::uint8_t {
    none,
    not_ipv4_endpoint,
    wrong_length,
    unknown_protocol,
    port_zero,
};

const char* describe(Message_error error);
const char* describe(Entry_error error);
const char* describe(Option_error error);

// Decodes one datagram into message (left in an unspecified state on error).
Message_error decode(const std::uint8_t* data, std::size_t size, Sd_message& message);

// Encodes a message as it is; entries reference options by the runs they carry.
std::vector<std::uint8_t> encode(const Sd_message& message);

// Whether an entry of a decoded message is one this side understands and its option runs
// stay inside the options array.
Entry_error check_entry(const Sd_message& message, const Entry& entry);

// The options an entry references, in run order (check_entry must have passed).
std::vector<const Option*> entry_options(const Sd_message& message, const Entry& entry);

// An IPv4 endpoint option (TCP or UDP, port not 0).
Option_error ipv4_endpoint(const Option& option, Endpoint& endpoint);
Option ipv4_endpoint_option(const Endpoint& endpoint);

}  // namespace qiva::someip::sd
