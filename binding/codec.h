// The payload codec, driven by the types themselves: integers and enumerations, fixed-size
// arrays, vectors, strings, string maps and records (see record.h), nested to any depth.
// Top-level argument lists and result records travel without a length field around them;
// every other record, array, vector, map and string carries one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "binding/length_field.h"
#include "binding/payload_reader.h"
#include "binding/record.h"
#include "binding/serialization_errors.h"
#include "binding/serialization_settings.h"
#include "platform/com/payload.h"

namespace ac::com::cpp_binding {

template <typename T, typename = void>
struct Codec;

template <typename T>
void encode(const T& value, Payload& output, const Serialization_settings& settings) {
    Codec<T>::encode(value, output, settings);
}

template <typename T>
void decode(Payload_reader& reader, T& value, const Serialization_settings& settings) {
    Codec<T>::decode(reader, value, settings);
}

namespace detail {

// Announced length meaning "up to the end of the buffer" (an element without length field).
inline constexpr std::size_t to_buffer_end = std::numeric_limits<std::size_t>::max();

// End offset of an element of announced length starting at the current position.
inline std::size_t element_end(const Payload_reader& reader, std::size_t length) {
    if (length == to_buffer_end) {
        return reader.size();
    }
    const std::size_t start = reader.position();
    if (start > to_buffer_end - length) {
        throw std::overflow_error(errors::size_overflow);
    }
    const std::size_t end = start + length;
    if (end > reader.size()) {
        throw std::out_of_range(errors::invalid_end_position);
    }
    return end;
}

// After an element of announced length: more consumed is an error, surplus is skipped (a newer
// sender may append members).
inline void finish_element(Payload_reader& reader, std::size_t start, std::size_t length) {
    if (length == to_buffer_end) {
        return;
    }
    const std::size_t consumed = reader.position() - start;
    if (consumed > length) {
        throw std::out_of_range(errors::record_length_too_small);
    }
    if (length > consumed) {
        reader.skip(length - consumed);
    }
}

inline std::size_t read_announced_length(std::uint64_t field_size, Payload_reader& reader,
                                         const Serialization_settings& settings) {
    return static_cast<std::size_t>(read_length_field(field_size, reader, settings));
}

// Writes a length field now and fills in the byte count of what encode() appends.
template <typename Encode>
void with_length_field(std::uint64_t field_size, Payload& output,
                       const Serialization_settings& settings, Encode&& encode_body) {
    write_length_field(field_size, 0, output, settings);
    const std::size_t field_offset = output.size() - static_cast<std::size_t>(field_size);
    const std::size_t body_start = output.size();
    encode_body();
    patch_length_field(field_size, output.size() - body_start, field_offset, output, settings);
}

template <typename T>
struct is_std_array : std::false_type {};
template <typename E, std::size_t N>
struct is_std_array<std::array<E, N>> : std::true_type {};

}  // namespace detail

// Integers (and bool as one byte), most significant byte first unless host order is set.
template <typename T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T>>> {
    static void encode(const T& value, Payload& output, const Serialization_settings& settings) {
        using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, char, T>>;
        const auto bits = static_cast<U>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::size_t shift = settings.is_host_order() ? 8 * i : 8 * (sizeof(T) - 1 - i);
            output.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }
    static void decode(Payload_reader& reader, T& value, const Serialization_settings& settings) {
        using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, char, T>>;
        std::uint8_t bytes[sizeof(T)];
        reader.read_bytes(sizeof(T), bytes);
        U bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::size_t index = settings.is_host_order() ? sizeof(T) - 1 - i : i;
            bits = static_cast<U>((static_cast<std::uint64_t>(bits) << 8) | bytes[index]);
        }
        if constexpr (std::is_same_v<T, bool>) {
            value = bits != 0;
        } else {
            value = static_cast<T>(bits);
        }
    }
};

// Enumerations travel as their underlying integer.
template <typename T>
struct Codec<T, std::enable_if_t<std::is_enum_v<T>>> {
    using Underlying = std::underlying_type_t<T>;
    static void encode(const T& value, Payload& output, const Serialization_settings& settings) {
        Codec<Underlying>::encode(static_cast<Underlying>(value), output, settings);
    }
    static void decode(Payload_reader& reader, T& value, const Serialization_settings& settings) {
        Underlying raw{};
        Codec<Underlying>::decode(reader, raw, settings);
        value = static_cast<T>(raw);
    }
};

// Fixed-size arrays: length field (byte count), then the elements.
template <typename E, std::size_t N>
struct Codec<std::array<E, N>> {
    static void encode(const std::array<E, N>& value, Payload& output,
                       const Serialization_settings& settings) {
        detail::with_length_field(settings.array_length_field_size, output, settings, [&] {
            for (const E& element : value) {
                Codec<E>::encode(element, output, settings);
            }
        });
    }
    static void decode(Payload_reader& reader, std::array<E, N>& value,
                       const Serialization_settings& settings) {
        std::size_t length = detail::to_buffer_end;
        if (settings.array_length_field_size != 0) {
            length =
                detail::read_announced_length(settings.array_length_field_size, reader, settings);
            if constexpr (std::is_arithmetic_v<E> || std::is_enum_v<E>) {
                if (length < N * sizeof(E)) {
                    throw std::out_of_range(errors::record_smaller_than_expected);
                }
            }
        }
        const std::size_t start = reader.position();
        if constexpr (sizeof(E) == 1 && std::is_integral_v<E>) {
            reader.read_bytes(N, reinterpret_cast<std::uint8_t*>(value.data()));
        } else {
            for (E& element : value) {
                Codec<E>::decode(reader, element, settings);
            }
        }
        detail::finish_element(reader, start, length);
    }
};

// Vectors: length field (byte count of the encoded elements), then the elements.
template <typename E>
struct Codec<std::vector<E>> {
    static void encode(const std::vector<E>& value, Payload& output,
                       const Serialization_settings& settings) {
        if (settings.array_length_field_size == 0) {
            throw std::invalid_argument(errors::vector_without_length_field);
        }
        if constexpr (sizeof(E) == 1 && std::is_integral_v<E>) {
            // Bytes: the count is known up front, so checked before anything is appended.
            write_length_field(settings.array_length_field_size, value.size(), output, settings);
            output.insert(output.end(), value.begin(), value.end());
        } else {
            detail::with_length_field(settings.array_length_field_size, output, settings, [&] {
                for (const E& element : value) {
                    Codec<E>::encode(element, output, settings);
                }
            });
        }
    }
    static void decode(Payload_reader& reader, std::vector<E>& value,
                       const Serialization_settings& settings) {
        std::size_t length = detail::to_buffer_end;
        if (settings.array_length_field_size != 0) {
            length =
                detail::read_announced_length(settings.array_length_field_size, reader, settings);
        }
        const std::size_t start = reader.position();
        const std::size_t end = detail::element_end(reader, length);
        if constexpr (sizeof(E) == 1 && std::is_integral_v<E>) {
            // Bytes: the end is known to lie inside the buffer, so one copy reads the same
            // bytes a byte-by-byte loop would.
            const std::size_t count = end - start;
            const std::size_t old_size = value.size();
            value.resize(old_size + count);
            reader.read_bytes(count, reinterpret_cast<std::uint8_t*>(value.data() + old_size));
        } else {
            while (reader.position() < end) {
                E element{};
                Codec<E>::decode(reader, element, settings);
                value.push_back(std::move(element));
            }
        }
        detail::finish_element(reader, start, length);
    }
};

// Strings: length field of the string size, then the bytes as stored (no terminator, no BOM).
template <>
struct Codec<std::string> {
    static void encode(const std::string& value, Payload& output,
                       const Serialization_settings& settings) {
        write_length_field(settings.string_length_field_size, value.size(), output, settings);
        output.insert(output.end(), value.begin(), value.end());
    }
    static void decode(Payload_reader& reader, std::string& value,
                       const Serialization_settings& settings) {
        const std::size_t length =
            detail::read_announced_length(settings.string_length_field_size, reader, settings);
        reader.require(length);  // before the string grows to a size a sender made up
        const std::size_t start = reader.position();
        value.resize(length);
        reader.read_bytes(length, reinterpret_cast<std::uint8_t*>(value.data()));
        detail::finish_element(reader, start, length);
    }
};

// Maps: length field (byte count of all entries), then key and value of each entry.
template <typename K, typename V>
struct Codec<std::map<K, V>> {
    static void encode(const std::map<K, V>& value, Payload& output,
                       const Serialization_settings& settings) {
        detail::with_length_field(settings.array_length_field_size, output, settings, [&] {
            for (const auto& [key, mapped] : value) {
                Codec<K>::encode(key, output, settings);
                Codec<V>::encode(mapped, output, settings);
            }
        });
    }
    static void decode(Payload_reader& reader, std::map<K, V>& value,
                       const Serialization_settings& settings) {
        std::size_t length = detail::to_buffer_end;
        if (settings.array_length_field_size != 0) {
            length =
                detail::read_announced_length(settings.array_length_field_size, reader, settings);
        }
        const std::size_t start = reader.position();
        const std::size_t end = detail::element_end(reader, length);
        while (reader.position() < end) {
            K key{};
            V mapped{};
            Codec<K>::decode(reader, key, settings);
            Codec<V>::decode(reader, mapped, settings);
            value.emplace(std::move(key), std::move(mapped));  // the first of equal keys stays
        }
        detail::finish_element(reader, start, length);
    }
};

// The members of a record one after another, without a length field around them.
template <typename T>
void encode_members(const T& record, Payload& output, const Serialization_settings& settings) {
    for_each_member(record, [&](const auto& member) { encode(member, output, settings); });
}

template <typename T>
void decode_members(Payload_reader& reader, T& record, const Serialization_settings& settings) {
    for_each_member(record, [&](auto& member) { decode(reader, member, settings); });
}

// A record inside another record or a vector: struct length field, then its members.
template <typename T>
struct Codec<T, std::enable_if_t<is_record_v<T>>> {
    static void encode(const T& value, Payload& output, const Serialization_settings& settings) {
        detail::with_length_field(settings.struct_length_field_size, output, settings,
                                  [&] { encode_members(value, output, settings); });
    }
    static void decode(Payload_reader& reader, T& value, const Serialization_settings& settings) {
        if (settings.struct_length_field_size == 0) {
            decode_members(reader, value, settings);
            return;
        }
        const std::size_t length =
            detail::read_announced_length(settings.struct_length_field_size, reader, settings);
        const std::size_t start = reader.position();
        detail::element_end(reader, length);
        decode_members(reader, value, settings);
        detail::finish_element(reader, start, length);
    }
};

// An argument list: the arguments in declaration order, nothing around or between them.
template <typename... Args>
void encode_arguments(const std::tuple<Args...>& arguments, Payload& output,
                      const Serialization_settings& settings) {
    std::apply([&](const auto&... argument) { (encode(argument, output, settings), ...); },
               arguments);
}

// Bytes after the last argument are ignored.
template <typename... Args>
void decode_arguments(Payload_reader& reader, std::tuple<Args...>& arguments,
                      const Serialization_settings& settings) {
    std::apply([&](auto&... argument) { (decode(reader, argument, settings), ...); }, arguments);
}

// A method's result record as a reply payload, with room for its in-memory size.
template <typename T>
Payload encode_result(const T& record, const Serialization_settings& settings = default_settings) {
    Payload output;
    output.reserve(sizeof(T));
    encode_members(record, output, settings);
    return output;
}

template <typename T>
T decode_result(const Payload& payload, const Serialization_settings& settings = default_settings) {
    Payload_reader reader(payload);
    T record{};
    decode_members(reader, record, settings);
    return record;
}

}  // namespace ac::com::cpp_binding
