// Names of class members, read from the compiler's own text for a function template
// instantiated with the member's pointer. Result records, error data and skeleton methods and
// events thereby name themselves: the tester prints what the interface headers declare, with no
// second list of names to keep in step.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>

#include "binding/record.h"

namespace qiva::tester {
namespace detail {

template <auto Member>
constexpr std::string_view member_pointer_text() {
    return __PRETTY_FUNCTION__;
}

constexpr bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// GCC writes "[with auto Member = &ns::Class::name; ...]", clang "[Member = &ns::Class::name]":
// the name is the identifier that ends the pointer's text.
constexpr std::string_view name_in_pointer_text(std::string_view text) {
    const std::size_t start = text.find("Member = &");
    if (start == std::string_view::npos) {
        return {};
    }
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) {
        end = text.rfind(']');
    }
    if (end == std::string_view::npos || end <= start) {
        return {};
    }
    std::size_t begin = end;
    while (begin > start && is_identifier_char(text[begin - 1])) {
        --begin;
    }
    return text.substr(begin, end - begin);
}

}  // namespace detail

template <auto Member>
constexpr std::string_view member_name() {
    constexpr std::string_view name =
        detail::name_in_pointer_text(detail::member_pointer_text<Member>());
    static_assert(!name.empty(), "the compiler does not name member pointers as expected");
    return name;
}

// The name of a record's I-th member (see binding/record.h).
template <typename Record, std::size_t I>
constexpr std::string_view record_member_name() {
    return member_name<std::get<I>(ac::com::cpp_binding::Record_description<Record>::members())>();
}

template <typename Record>
inline constexpr std::size_t record_member_count =
    std::tuple_size_v<decltype(ac::com::cpp_binding::Record_description<Record>::members())>;

}  // namespace qiva::tester
