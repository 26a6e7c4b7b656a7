// How values appear in the "2_data" part of a trace incident: a type name for the key and a
// JSON value. Records become objects of their members, numbered from 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding/record.h"

namespace ac::com::cpp_binding::trace {

template <typename T, typename = void>
struct Trace_form;

template <typename T>
nlohmann::json to_trace_json(const T& value) {
    return Trace_form<T>::to_json(value);
}

template <typename T>
constexpr std::string_view trace_type_name() {
    return Trace_form<T>::type_name;
}

// The members of one "2_data" object (or of a record inside it): keys are a running number,
// an underscore and the value's type name, so the sorted JSON keeps the order of adding.
class Trace_data {
public:
    void add_raw(std::string_view type_name, nlohmann::json value) {
        ++count_;
        object_[std::to_string(count_) + "_" + std::string(type_name)] = std::move(value);
    }
    template <typename T>
    void add(const T& value) {
        add_raw(Trace_form<T>::type_name, Trace_form<T>::to_json(value));
    }
    bool empty() const noexcept { return count_ == 0; }
    nlohmann::json take() { return std::move(object_); }

private:
    std::size_t count_{0};
    nlohmann::json object_ = nlohmann::json::object();
};

template <typename T>
struct Trace_form<T, std::enable_if_t<std::is_integral_v<T>>> {
    static constexpr std::string_view type_name = std::is_same_v<T, bool> ? "bool"
                                                  : std::is_signed_v<T>   ? "int"
                                                  : sizeof(T) == 1        ? "uint8"
                                                  : sizeof(T) == 2        ? "uint16"
                                                  : sizeof(T) == 4        ? "uint32"
                                                                          : "uint64";
    static nlohmann::json to_json(const T& value) { return value; }
};

template <typename T>
struct Trace_form<T, std::enable_if_t<std::is_enum_v<T>>> {
    static constexpr std::string_view type_name = "enum";
    static nlohmann::json to_json(const T& value) {
        return static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(value);
    }
};

template <typename E, std::size_t N>
struct Trace_form<std::array<E, N>> {
    static constexpr std::string_view type_name = "array";
    static nlohmann::json to_json(const std::array<E, N>& value) {
        nlohmann::json list = nlohmann::json::array();
        for (const E& element : value) {
            list.push_back(Trace_form<E>::to_json(element));
        }
        return list;
    }
};

template <typename E>
struct Trace_form<std::vector<E>> {
    static constexpr std::string_view type_name = "vector";
    static nlohmann::json to_json(const std::vector<E>& value) {
        nlohmann::json list = nlohmann::json::array();
        for (const E& element : value) {
            list.push_back(Trace_form<E>::to_json(element));
        }
        return list;
    }
};

template <>
struct Trace_form<std::string> {
    static constexpr std::string_view type_name = "string";
    static nlohmann::json to_json(const std::string& value) { return value; }
};

// Maps have no trace form of their own: an object of their entries.
template <typename V>
struct Trace_form<std::map<std::string, V>> {
    static constexpr std::string_view type_name = "undefined_type";
    static nlohmann::json to_json(const std::map<std::string, V>& value) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, mapped] : value) {
            object[key] = Trace_form<V>::to_json(mapped);
        }
        return object;
    }
};

template <typename T>
struct Trace_form<std::optional<T>> {
    static constexpr std::string_view type_name = "optional";
    static nlohmann::json to_json(const std::optional<T>& value) {
        return value ? Trace_form<T>::to_json(*value) : nlohmann::json(nullptr);
    }
};

// A record that declares `static constexpr bool key_material = true;` carries key bytes: its
// byte sequences are traced as their length ("n_length"), never as their content, so raising
// the communication logger's level cannot put a key into the log.
template <typename T, typename = void>
struct is_key_material : std::false_type {};
template <typename T>
struct is_key_material<T, std::enable_if_t<T::key_material>> : std::true_type {};

template <typename T>
struct is_byte_sequence : std::false_type {};
template <>
struct is_byte_sequence<std::vector<std::uint8_t>> : std::true_type {};
template <std::size_t N>
struct is_byte_sequence<std::array<std::uint8_t, N>> : std::true_type {};

template <typename T>
struct Trace_form<T, std::enable_if_t<is_record_v<T>>> {
    static constexpr std::string_view type_name = "generated_type";
    static nlohmann::json to_json(const T& value) {
        Trace_data members;
        for_each_member(value, [&](const auto& member) {
            using Member = std::decay_t<decltype(member)>;
            if constexpr (is_key_material<T>::value && is_byte_sequence<Member>::value) {
                members.add_raw("length", member.size());
            } else {
                members.add(member);
            }
        });
        return members.take();
    }
};

// An argument list: one array element per argument.
template <typename... Args>
nlohmann::json arguments_to_json(const std::tuple<Args...>& arguments) {
    nlohmann::json list = nlohmann::json::array();
    std::apply([&](const auto&... argument) { (list.push_back(to_trace_json(argument)), ...); },
               arguments);
    return list;
}

}  // namespace ac::com::cpp_binding::trace
