// Tag-length-value structures: every member is optional and preceded by a 16-bit tag
// (bit 15 reserved, bits 14..12 wire type, bits 11..0 data id). A struct type describes itself
// with static tlv_tags() (its tag table, in declaration order) and static tlv_members()
// (std::make_tuple(&Type::member, ...), each member a std::optional).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding/codec.h"
#include "binding/trace_form.h"

namespace ac::com::cpp_binding::tlv {

using Tag = std::uint16_t;
using Tag_table = std::vector<Tag>;

constexpr std::uint8_t wire_type_of(Tag tag) noexcept {
    return static_cast<std::uint8_t>((tag >> 12) & 0x7U);
}
constexpr std::uint16_t data_id_of(Tag tag) noexcept {
    return static_cast<std::uint16_t>(tag & 0x0FFFU);
}

enum class Find_result {
    found,    // the position is at the member's value; member_length holds its length
    absent,   // the member is not here; the position is where it was
    skipped,  // an unknown member was passed over; search again
};

// Looks for the expected member at the current position, within the structure ending at
// struct_end.
Find_result find_tag(Payload_reader& reader, Tag expected, const Tag_table& table,
                     const Serialization_settings& settings, std::size_t struct_end,
                     std::size_t& member_length);

// Reads a found member's value: integers in the configured byte order, strings as the raw
// member bytes.
template <typename T>
void read_member_value(Payload_reader& reader, T& value, std::size_t member_length,
                       const Serialization_settings& settings) {
    if constexpr (std::is_same_v<T, std::string>) {
        reader.require(member_length);
        value.resize(member_length);
        reader.read_bytes(member_length, reinterpret_cast<std::uint8_t*>(value.data()));
    } else {
        decode(reader, value, settings);
    }
}

template <typename T>
void decode_member(Payload_reader& reader, std::optional<T>& member, Tag expected,
                   const Tag_table& table, const Serialization_settings& settings,
                   std::size_t struct_end) {
    std::size_t length = 0;
    Find_result result = Find_result::skipped;
    while (result == Find_result::skipped) {
        result = find_tag(reader, expected, table, settings, struct_end, length);
    }
    if (result == Find_result::absent) {
        return;
    }
    const std::size_t start = reader.position();
    T value{};
    read_member_value(reader, value, length, settings);
    member = std::move(value);
    detail::finish_element(reader, start, length);
}

// Encodes one present member in tag-length-value form under its tag.
template <typename T>
void encode_member(const std::optional<T>& member, Tag tag, Payload& output,
                   const Serialization_settings& settings) {
    if (!member) {
        return;
    }
    encode(tag, output, settings);
    const std::uint64_t field_size = length_field_size_for_wire_type(wire_type_of(tag), settings);
    if constexpr (std::is_same_v<T, std::string>) {
        write_length_field(field_size, member->size(), output, settings);
        output.insert(output.end(), member->begin(), member->end());
    } else {
        write_length_field(field_size, sizeof(T), output, settings);
        encode(*member, output, settings);
    }
}

template <typename T, typename = void>
struct is_tlv_struct : std::false_type {};
template <typename T>
struct is_tlv_struct<T, std::void_t<decltype(T::tlv_tags()), decltype(T::tlv_members())>>
    : std::true_type {};

// Calls visit(member, tag) for each member with its tag from the table.
template <typename T, typename Visit>
void for_each_tlv_member(T& value, Visit&& visit) {
    using Plain = std::remove_const_t<T>;
    const Tag_table& tags = Plain::tlv_tags();
    std::size_t index = 0;
    std::apply([&](auto... member) { ((visit(value.*member, tags.at(index++))), ...); },
               Plain::tlv_members());
}

}  // namespace ac::com::cpp_binding::tlv

namespace ac::com::cpp_binding {

// A TLV structure as a vector element: struct length field, then its members in TLV form.
template <typename T>
struct Codec<T, std::enable_if_t<tlv::is_tlv_struct<T>::value>> {
    static void encode(const T& value, Payload& output, const Serialization_settings& settings) {
        detail::with_length_field(settings.struct_length_field_size, output, settings, [&] {
            tlv::for_each_tlv_member(value, [&](const auto& member, tlv::Tag tag) {
                tlv::encode_member(member, tag, output, settings);
            });
        });
    }
    static void decode(Payload_reader& reader, T& value, const Serialization_settings& settings) {
        const std::size_t length =
            detail::read_announced_length(settings.struct_length_field_size, reader, settings);
        const std::size_t start = reader.position();
        const std::size_t end = detail::element_end(reader, length);
        const tlv::Tag_table& table = T::tlv_tags();
        tlv::for_each_tlv_member(value, [&](auto& member, tlv::Tag tag) {
            tlv::decode_member(reader, member, tag, table, settings, end);
        });
        detail::finish_element(reader, start, length);
    }
};

namespace trace {

// Each member n as "n_1WireType", "n_2DataID" (both as expected by the tag table) and
// "n_3optional" (the value, or null when absent).
template <typename T>
struct Trace_form<T, std::enable_if_t<tlv::is_tlv_struct<T>::value>> {
    static constexpr std::string_view type_name = "generated_type";
    static nlohmann::json to_json(const T& value) {
        nlohmann::json object = nlohmann::json::object();
        std::size_t number = 0;
        tlv::for_each_tlv_member(value, [&](const auto& member, tlv::Tag tag) {
            const std::string prefix = std::to_string(++number);
            object[prefix + "_1WireType"] = tlv::wire_type_of(tag);
            object[prefix + "_2DataID"] = tlv::data_id_of(tag);
            object[prefix + "_3optional"] = to_trace_json(member);
        });
        return object;
    }
};

}  // namespace trace
}  // namespace ac::com::cpp_binding
