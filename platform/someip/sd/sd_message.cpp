/*
 * Turns service-discovery datagrams into Sd_message values and back. Each fixed wire layout
 * (SOME/IP header, discovery header, entry, option header, IPv4 endpoint option) is described once
 * by a template field function that runs against either a wire::Reader or a wire::Writer, so
 * decoding and encoding handle the same fields in the same order. decode() walks the header,
 * discovery header, entries array and options array in that order and stops at the first framing
 * error. check_entry(), entry_options() and ipv4_endpoint() then judge single entries and options
 * of an already decoded message.
 */
#include "platform/someip/sd/sd_message.h"

#include <tuple>

#include "platform/someip/sd/wire_io.h"

namespace qiva::someip::sd {
namespace {

// The SOME/IP header; its length field counts the bytes from the request id onwards.
struct Header {
    std::uint16_t service = sd_service;
    std::uint16_t method = sd_method;
    std::uint32_t length = 0;
    std::uint16_t client = 0;
    std::uint16_t session = 0;
    std::uint8_t protocol_version = sd_protocol_version;
    std::uint8_t interface_version = sd_interface_version;
    std::uint8_t message_type = sd_message_type;
    std::uint8_t return_code = 0;
};
// Service, method and length make up the first 8 bytes; client, session and four one-byte fields
// make up the other 8.
constexpr std::size_t header_size = 16;
// The length field covers everything after its own end at byte 8, so a 40-byte datagram must carry
// 32.
constexpr std::size_t length_field_end = 8;

// Flags, three reserved bytes, then the length of the entries array.
struct Sd_header {
    std::uint8_t flags = 0;
    std::uint32_t reserved = 0;  // 24 bits
    std::uint32_t entries_length = 0;
};

// An entry as 16 bytes: the last word is the minor version of a service entry, or
// reserved (12 bits), counter (4 bits) and eventgroup id of an eventgroup entry.
struct Entry_fields {
    std::uint8_t type = 0;
    std::uint8_t first_index = 0;
    std::uint8_t second_index = 0;
    std::uint8_t counts = 0;  // first count in the high nibble
    std::uint16_t service = 0;
    std::uint16_t instance = 0;
    std::uint8_t major = 0;
    std::uint32_t ttl = 0;
    std::uint32_t last_word = 0;
};
constexpr std::size_t entry_size = 16;

struct Option_header {
    std::uint16_t length = 0;
    std::uint8_t type = 0;
};

// IPv4 endpoint option body: reserved, address, reserved, transport protocol, port.
struct Ipv4_endpoint_fields {
    std::uint8_t reserved = 0;
    std::uint32_t address = 0;
    std::uint8_t reserved2 = 0;
    std::uint8_t protocol = 0;
    std::uint16_t port = 0;
};
constexpr std::size_t ipv4_endpoint_length = 9;

// The reads or writes are chained with &&, so the chain stops at the first field that does not fit
// and returns false; decode treats false as truncation.
template <typename Io>
bool header_fields(Io& io, Header& h) {
    return io.u16(h.service) && io.u16(h.method) && io.u32(h.length) && io.u16(h.client) &&
           io.u16(h.session) && io.u8(h.protocol_version) && io.u8(h.interface_version) &&
           io.u8(h.message_type) && io.u8(h.return_code);
}

template <typename Io>
bool sd_header_fields(Io& io, Sd_header& h) {
    // io.u24 covers the three reserved bytes, giving 1 + 3 + 4 = 8 bytes, the value of
    // sd_header_bytes.
    return io.u8(h.flags) && io.u24(h.reserved) && io.u32(h.entries_length);
}

template <typename Io>
bool entry_fields(Io& io, Entry_fields& e) {
    // The widths add up to entry_size: 1+1+1+1+2+2+1+3 (24-bit TTL)+4 = 16.
    return io.u8(e.type) && io.u8(e.first_index) && io.u8(e.second_index) && io.u8(e.counts) &&
           io.u16(e.service) && io.u16(e.instance) && io.u8(e.major) && io.u24(e.ttl) &&
           io.u32(e.last_word);
}

template <typename Io>
bool option_header_fields(Io& io, Option_header& h) {
    return io.u16(h.length) && io.u8(h.type);
}

template <typename Io>
bool ipv4_endpoint_fields(Io& io, Ipv4_endpoint_fields& o) {
    // 1+4+1+1+2 = 9 bytes, which is ipv4_endpoint_length; ipv4_endpoint() relies on this to read
    // without checking each field.
    return io.u8(o.reserved) && io.u32(o.address) && io.u8(o.reserved2) && io.u8(o.protocol) &&
           io.u16(o.port);
}

constexpr std::size_t sd_header_bytes = 8;
constexpr std::size_t options_length_bytes = 4;
constexpr std::size_t option_header_bytes = 3;

// This decides how the last word is split, including for 0x04 and 0x05, which is_known_entry does
// not accept.
bool is_eventgroup_entry(std::uint8_t type) {
    return type >= 0x04 && type <= 0x07;
}

bool is_known_entry(std::uint8_t type) {
    // Any byte may be cast to the enum because its underlying type is uint8_t; values without an
    // enumerator fall through the switch to false.
    switch (static_cast<Entry_type>(type)) {
        case Entry_type::find_service:
        case Entry_type::offer_service:
        case Entry_type::subscribe_eventgroup:
        case Entry_type::subscribe_eventgroup_ack:
            return true;
    }
    return false;
}

Entry entry_from_fields(const Entry_fields& f) {
    Entry e;
    e.type = f.type;
    // Worked example: counts 0x21 gives a first run of count 2 and a second run of count 1.
    e.first = {f.first_index, static_cast<std::uint8_t>(f.counts >> 4)};
    e.second = {f.second_index, static_cast<std::uint8_t>(f.counts & 0x0F)};
    e.service = f.service;
    e.instance = f.instance;
    e.major = f.major;
    e.ttl = f.ttl;
    if (is_eventgroup_entry(f.type)) {
        // A last word of 0x000A0002 yields counter 0xA and eventgroup 0x0002; the upper 12 bits
        // are ignored.
        e.counter = static_cast<std::uint8_t>((f.last_word >> 16) & 0x0F);
        e.eventgroup = static_cast<std::uint16_t>(f.last_word & 0xFFFF);
    } else {
        e.minor = f.last_word;
    }
    return e;
}

Entry_fields fields_from_entry(const Entry& e) {
    Entry_fields f;
    f.type = e.type;
    f.first_index = e.first.index;
    f.second_index = e.second.index;
    // Counts above 15 are cut to their low nibble instead of spilling into the other run.
    f.counts = static_cast<std::uint8_t>(((e.first.count & 0x0F) << 4) | (e.second.count & 0x0F));
    f.service = e.service;
    f.instance = e.instance;
    f.major = e.major;
    // Only 24 bits fit the wire field, so a TTL of 0x1000005 is written as 5.
    f.ttl = e.ttl & ttl_max;
    if (is_eventgroup_entry(e.type)) {
        // The counter goes in bits 16 to 19 and the eventgroup in the low 16 bits: counter 3 with
        // eventgroup 0x0002 gives 0x00030002.
        f.last_word = (static_cast<std::uint32_t>(e.counter & 0x0F) << 16) | e.eventgroup;
    } else {
        f.last_word = e.minor;
    }
    return f;
}

// Checks run in a fixed order, so a message wrong in several ways reports the first: ids,
// versions, type, return code, then length. It is called only after header_fields read 16 bytes,
// so size is at least 16 and the subtraction cannot wrap.
Message_error check_header(const Header& h, std::size_t size) {
    if (h.service != sd_service || h.method != sd_method) {
        return Message_error::not_sd;
    }
    if (h.protocol_version != sd_protocol_version) {
        return Message_error::protocol_version;
    }
    if (h.interface_version != sd_interface_version) {
        return Message_error::interface_version;
    }
    if (h.message_type != sd_message_type) {
        return Message_error::message_type;
    }
    if (h.return_code != 0) {
        return Message_error::return_code;
    }
    if (h.length != size - length_field_end) {
        return Message_error::length_field;
    }
    return Message_error::none;
}

Message_error decode_entries(wire::Reader& reader, std::uint32_t length,
                             std::vector<Entry>& entries) {
    // The claimed length is checked against the bytes left before anything is read, so a huge
    // length is refused without allocating or looping.
    if (length > reader.left()) {
        return Message_error::entries_array_truncated;
    }
    // Example: 40 bytes would be two entries and half of a third; the whole array is refused
    // rather than keeping the two.
    if (length % entry_size != 0) {
        return Message_error::entries_array_partial_entry;
    }
    entries.reserve(length / entry_size);
    for (std::size_t i = 0; i < length / entry_size; ++i) {
        Entry_fields fields;
        entry_fields(reader, fields);  // cannot fail: the whole array was checked above
        entries.push_back(entry_from_fields(fields));
    }
    return Message_error::none;
}

Message_error decode_options(wire::Reader& reader, std::vector<Option>& options) {
    std::uint32_t length = 0;
    // The options array length word must be readable and must fit in what is left.
    if (!reader.u32(length) || length > reader.left()) {
        return Message_error::options_array_truncated;
    }
    // The options are read through a reader of their own; the outer one stays at the array
    // start, so what it has left beyond the array is trailing garbage.
    wire::Reader array(reader.position(), length);
    // Each option is a 3-byte header followed by header.length body bytes. The loop either ends
    // exactly at the array end or fails, because `array` cannot read past `length`.
    while (array.left() > 0) {
        Option_header header;
        if (!option_header_fields(array, header)) {
            return Message_error::option_header_truncated;
        }
        if (header.length == 0) {
            return Message_error::option_zero_length;
        }
        Option option;
        option.type = header.type;
        if (!array.bytes(option.body, header.length)) {
            return Message_error::option_overruns_array;
        }
        options.push_back(std::move(option));
    }
    // After the length word, reader.left() equals the array length only if nothing follows the
    // array; for example, 12 option bytes with 14 bytes left means 2 trailing bytes.
    if (reader.left() != length) {
        return Message_error::trailing_bytes;
    }
    return Message_error::none;
}

}  // namespace

bool operator==(const Entry& left, const Entry& right) {
    // Compares every stored field, including minor, eventgroup and counter whatever the type, so
    // entries differing only in a field their type does not use compare unequal.
    const auto fields = [](const Entry& e) {
        return std::tie(e.type, e.first.index, e.first.count, e.second.index, e.second.count,
                        e.service, e.instance, e.major, e.ttl, e.minor, e.eventgroup, e.counter);
    };
    return fields(left) == fields(right);
}

bool operator==(const Option& left, const Option& right) {
    return left.type == right.type && left.body == right.body;
}

// Header values that decode only checks are not stored, so they take no part in the comparison.
bool operator==(const Sd_message& left, const Sd_message& right) {
    return left.session == right.session && left.flags == right.flags &&
           left.entries == right.entries && left.options == right.options;
}

// Each switch covers all enumerators; the final return is reached only for a value cast from
// outside the enum.
const char* describe(Message_error error) {
    switch (error) {
        case Message_error::none:
            return "no error";
        case Message_error::header_truncated:
            return "shorter than a SOME/IP header";
        case Message_error::not_sd:
            return "not a service-discovery message (service or method id)";
        case Message_error::protocol_version:
            return "protocol version is not 1";
        case Message_error::interface_version:
            return "interface version is not 1";
        case Message_error::message_type:
            return "message type is not a notification";
        case Message_error::return_code:
            return "return code is not 0";
        case Message_error::length_field:
            return "length field does not match the datagram";
        case Message_error::sd_header_truncated:
            return "service-discovery header truncated";
        case Message_error::entries_array_truncated:
            return "entries array runs past the message end";
        case Message_error::entries_array_partial_entry:
            return "entries array length is not a whole number of entries";
        case Message_error::options_array_truncated:
            return "options array runs past the message end";
        case Message_error::option_header_truncated:
            return "option header truncated";
        case Message_error::option_zero_length:
            return "option with length 0";
        case Message_error::option_overruns_array:
            return "option claims more bytes than the options array has";
        case Message_error::trailing_bytes:
            return "bytes after the options array";
    }
    return "unknown error";
}

const char* describe(Entry_error error) {
    switch (error) {
        case Entry_error::none:
            return "no error";
        case Entry_error::unknown_type:
            return "unknown entry type";
        case Entry_error::option_run_beyond_array:
            return "option index or count beyond the options array";
    }
    return "unknown error";
}

const char* describe(Option_error error) {
    switch (error) {
        case Option_error::none:
            return "no error";
        case Option_error::not_ipv4_endpoint:
            return "not an IPv4 endpoint option";
        case Option_error::wrong_length:
            return "IPv4 endpoint option length is not 9";
        case Option_error::unknown_protocol:
            return "IPv4 endpoint option protocol is neither TCP nor UDP";
        case Option_error::port_zero:
            return "IPv4 endpoint option port is 0";
    }
    return "unknown error";
}

Message_error decode(const std::uint8_t* data, std::size_t size, Sd_message& message) {
    // Resetting first means nothing from a previous message survives; on failure, the parts
    // decoded so far stay in message.
    message = Sd_message{};
    wire::Reader reader(data, size);
    Header header;
    if (!header_fields(reader, header)) {
        return Message_error::header_truncated;
    }
    // The length check in here ties the header to the datagram size before any discovery field is
    // read.
    if (const Message_error error = check_header(header, size); error != Message_error::none) {
        return error;
    }
    message.session = header.session;
    Sd_header sd_header;
    if (!sd_header_fields(reader, sd_header)) {
        return Message_error::sd_header_truncated;
    }
    message.flags = sd_header.flags;
    // Entries are only stored here; their option runs are checked against the options array later
    // by check_entry.
    if (const Message_error error =
            decode_entries(reader, sd_header.entries_length, message.entries);
        error != Message_error::none) {
        return error;
    }
    // The options array comes last, and its result, including the trailing-bytes check, is the
    // result of decode.
    return decode_options(reader, message.options);
}

std::vector<std::uint8_t> encode(const Sd_message& message) {
    // Sizes are computed first because the header's length field and the entries length come
    // before the data they count. Example: one entry and one IPv4 endpoint option give 16 + 8 + 16
    // + 4 + (3 + 9) = 56 bytes and a length field of 48.
    std::size_t options_length = 0;
    for (const Option& option : message.options) {
        options_length += option_header_bytes + option.body.size();
    }
    const std::size_t entries_length = message.entries.size() * entry_size;
    const std::size_t size =
        header_size + sd_header_bytes + entries_length + options_length_bytes + options_length;

    std::vector<std::uint8_t> out;
    out.reserve(size);
    wire::Writer writer(out);
    Header header;
    header.length = static_cast<std::uint32_t>(size - length_field_end);
    header.session = message.session;
    header_fields(writer, header);
    Sd_header sd_header;
    sd_header.flags = message.flags;
    sd_header.entries_length = static_cast<std::uint32_t>(entries_length);
    sd_header_fields(writer, sd_header);
    for (const Entry& entry : message.entries) {
        Entry_fields fields = fields_from_entry(entry);
        entry_fields(writer, fields);
    }
    // options_length counts the option headers and bodies, not the 4 bytes of this word.
    writer.u32(static_cast<std::uint32_t>(options_length));
    for (const Option& option : message.options) {
        // The option length field is the body size, which starts at the reserved byte after the
        // type.
        Option_header option_header{static_cast<std::uint16_t>(option.body.size()), option.type};
        option_header_fields(writer, option_header);
        writer.bytes(option.body, option.body.size());
    }
    return out;
}

Entry_error check_entry(const Sd_message& message, const Entry& entry) {
    if (!is_known_entry(entry.type)) {
        return Entry_error::unknown_type;
    }
    // A run with count 0 is ignored whatever its index. The index is widened before adding, so
    // index 255 with count 15 gives 270, not a wrapped byte. With 3 options, index 2 count 2
    // reaches 4 and is refused, while index 2 count 1 passes.
    for (const Option_run& run : {entry.first, entry.second}) {
        if (run.count > 0 &&
            static_cast<std::size_t>(run.index) + run.count > message.options.size()) {
            return Entry_error::option_run_beyond_array;
        }
    }
    return Entry_error::none;
}

std::vector<const Option*> entry_options(const Sd_message& message, const Entry& entry) {
    std::vector<const Option*> options;
    for (const Option_run& run : {entry.first, entry.second}) {
        for (std::size_t i = 0; i < run.count; ++i) {
            // at() throws std::out_of_range for a run that check_entry would have refused.
            options.push_back(&message.options.at(run.index + i));
        }
    }
    return options;
}

Option_error ipv4_endpoint(const Option& option, Endpoint& endpoint) {
    if (option.type != option_ipv4_endpoint) {
        return Option_error::not_ipv4_endpoint;
    }
    // Requiring exactly 9 bytes is what lets the field read below ignore its result.
    if (option.body.size() != ipv4_endpoint_length) {
        return Option_error::wrong_length;
    }
    wire::Reader reader(option.body.data(), option.body.size());
    Ipv4_endpoint_fields fields;
    ipv4_endpoint_fields(reader, fields);
    // Protocol bytes other than the Protocol::tcp and Protocol::udp values are refused before the
    // endpoint is built.
    if (fields.protocol != static_cast<std::uint8_t>(Protocol::tcp) &&
        fields.protocol != static_cast<std::uint8_t>(Protocol::udp)) {
        return Option_error::unknown_protocol;
    }
    if (fields.port == 0) {
        return Option_error::port_zero;
    }
    endpoint = {asio::ip::address_v4(fields.address), fields.port,
                static_cast<Protocol>(fields.protocol)};
    return Option_error::none;
}

Option ipv4_endpoint_option(const Endpoint& endpoint) {
    Option option;
    option.type = option_ipv4_endpoint;
    // The reserved bytes stay 0 from the field defaults, so the body is the 9 bytes
    // ipv4_endpoint() accepts.
    wire::Writer writer(option.body);
    Ipv4_endpoint_fields fields;
    fields.address = endpoint.address.to_uint();
    fields.protocol = static_cast<std::uint8_t>(endpoint.protocol);
    fields.port = endpoint.port;
    ipv4_endpoint_fields(writer, fields);
    return option;
}

}  // namespace qiva::someip::sd
