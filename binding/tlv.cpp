/*
 * Locates one expected member of a tag-length-value structure at the reader's position. find_tag
 * reads a two-byte tag high byte first. It then reports one of three outcomes: the expected member
 * with its length, a member known to the table with the position restored, or an unknown member
 * skipped so the caller searches again.
 */
#include "binding/tlv.h"

#include <algorithm>

#include "binding/serialization_errors.h"

namespace ac::com::cpp_binding::tlv {
namespace {

// Wire types 0 to 3 imply 1, 2, 4 or 8 bytes and read nothing. For example, tag 0x2005 has wire
// type 2, so its length is 4. Wire types 4 to 7 read a length field sized by the settings, always
// big-endian, which advances the reader past it.
std::size_t member_length_for(std::uint8_t wire_type, Payload_reader& reader,
                              const Serialization_settings& settings) {
    switch (wire_type) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        case 3:
            return 8;
        default: {
            const std::uint64_t field_size = length_field_size_for_wire_type(wire_type, settings);
            Serialization_settings big_endian = settings;
            big_endian.byte_order = Serialization_settings::big_endian;
            return static_cast<std::size_t>(read_length_field(field_size, reader, big_endian));
        }
    }
}

// Wire types 4 to 7 carry an explicit length, so any two of them are accepted as matching.
bool has_length_field(std::uint8_t wire_type) noexcept {
    return wire_type >= 4 && wire_type <= 7;
}

}  // namespace

Find_result find_tag(Payload_reader& reader, Tag expected, const Tag_table& table,
                     const Serialization_settings& settings, std::size_t struct_end,
                     std::size_t& member_length) {
    const std::size_t before = reader.position();
    // Nothing is consumed here, so the caller sees the position unchanged.
    if (reader.at_end() || before >= struct_end) {
        return Find_result::absent;
    }
    std::uint8_t bytes[2] = {};
    reader.read_bytes(2, bytes);
    // Bytes 0x10 0x03 give tag 0x1003, which is wire type 1 and data id 3.
    const auto received = static_cast<Tag>((bytes[0] << 8) | bytes[1]);
    const std::uint8_t wire_type = wire_type_of(received);
    const std::uint16_t data_id = data_id_of(received);

    if (data_id == data_id_of(expected)) {
        const std::uint8_t expected_wire_type = wire_type_of(expected);
        if (wire_type != expected_wire_type &&
            !(has_length_field(wire_type) && has_length_field(expected_wire_type))) {
            throw std::runtime_error(errors::invalid_wire_type);
        }
        member_length = member_length_for(wire_type, reader, settings);
        return Find_result::found;
    }
    const bool known = std::any_of(table.begin(), table.end(),
                                   [data_id](Tag tag) { return data_id_of(tag) == data_id; });
    if (known) {
        reader.seek(before);  // another member of this structure: read it again for that one
        return Find_result::absent;
    }
    // Without a tag table, no member can be told apart from an unknown one, so this is an error
    // rather than a skip.
    if (table.empty()) {
        throw std::runtime_error(errors::no_tag_list);
    }
    reader.skip(member_length_for(wire_type, reader, settings));
    return Find_result::skipped;
}

}  // namespace ac::com::cpp_binding::tlv
