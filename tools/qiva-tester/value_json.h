// How the tester shows a decoded value in its JSON answers: integers as numbers, a one-byte
// array as its byte, other byte arrays and byte vectors as lower-case hex, records as objects
// keyed by their member names, anything else as arrays or objects of the above.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding/record.h"
#include "tools/qiva-tester/member_name.h"

namespace qiva::tester {

using Json = nlohmann::ordered_json;

// Lower-case hex of the bytes, no separators.
std::string to_hex(const std::uint8_t* data, std::size_t size);

namespace detail {

// Traits that pick a branch of to_json_value by exact container type; each is false for every
// other type.
template <typename T>
struct is_std_array : std::false_type {};
template <typename E, std::size_t N>
struct is_std_array<std::array<E, N>> : std::true_type {};

// Matches a std::array of length one; used only together with is_byte_v, so a single byte is shown
// as a number rather than as two hex digits.
template <typename T>
struct is_one_byte_array : std::false_type {};
template <typename E>
struct is_one_byte_array<std::array<E, 1>> : std::true_type {};

template <typename T>
struct is_std_vector : std::false_type {};
template <typename E>
struct is_std_vector<std::vector<E>> : std::true_type {};

// Only maps keyed by std::string match, because their keys become the JSON object's keys.
template <typename T>
struct is_string_map : std::false_type {};
template <typename V>
struct is_string_map<std::map<std::string, V>> : std::true_type {};

// Only std::uint8_t counts as a byte; containers of other element types, such as std::int8_t,
// become JSON arrays.
template <typename E>
inline constexpr bool is_byte_v = std::is_same_v<E, std::uint8_t>;

}  // namespace detail

// Declared ahead so record_to_json can call it for members of any type.
template <typename T>
Json to_json_value(const T& value);

template <typename Record, std::size_t... I>
Json record_to_json(const Record& record, std::index_sequence<I...> /*members*/) {
    Json object = Json::object();
    // A tuple of member pointers, one per index in I.
    constexpr auto members = ac::com::cpp_binding::Record_description<Record>::members();
    ((object[std::string(record_member_name<Record, I>())] =
          to_json_value(record.*std::get<I>(members))),
     ...);
    return object;
}

template <typename T>
Json to_json_value(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value;
    } else if constexpr (std::is_integral_v<T>) {
        return value;
    } else if constexpr (std::is_enum_v<T>) {
        // Enums are shown as their underlying integer, not by name.
        return static_cast<std::underlying_type_t<T>>(value);
    } else if constexpr (detail::is_std_array<T>::value || detail::is_std_vector<T>::value) {
        using E = typename T::value_type;
        if constexpr (detail::is_byte_v<E> && detail::is_one_byte_array<T>::value) {
            // The element is a std::uint8_t, so {7} becomes the JSON number 7.
            return value[0];
        } else if constexpr (detail::is_byte_v<E>) {
            return to_hex(value.data(), value.size());
        } else {
            Json list = Json::array();
            for (const E& element : value) {
                list.push_back(to_json_value(element));
            }
            return list;
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (detail::is_string_map<T>::value) {
        Json object = Json::object();
        for (const auto& [key, mapped] : value) {
            object[key] = to_json_value(mapped);
        }
        return object;
    } else {
        // Any type left must be a record; otherwise compilation stops here with this message.
        static_assert(ac::com::cpp_binding::is_record_v<T>, "no JSON form for this type");
        return record_to_json(value, std::make_index_sequence<record_member_count<T>>());
    }
}

}  // namespace qiva::tester
