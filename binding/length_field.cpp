/*
 * Writes, patches and reads fixed-size length fields, and maps a tag-length-value wire type to its
 * length-field size. write_length_field appends the bytes at the payload's end, patch_length_field
 * overwrites bytes reserved earlier, and read_length_field consumes them through a Payload_reader.
 * All three check the size through limit_of and follow the settings' byte order, but only writing
 * and patching accept size 0 as "no field".
 */
#include "binding/length_field.h"

#include <stdexcept>
#include <string>

#include "binding/serialization_errors.h"

namespace ac::com::cpp_binding {
namespace {

// Largest value a field of this many bytes can hold; sizes other than 1, 2 and 4 throw here.
std::uint64_t limit_of(std::uint64_t size) {
    switch (size) {
        case 1:
            return 0xFFU;
        case 2:
            return 0xFFFFU;
        case 4:
            return 0xFFFFFFFFU;
        default:
            throw std::invalid_argument(errors::invalid_length_field_size);
    }
}

// The bytes of value in wire order.
void put(std::uint64_t size, std::uint64_t value, std::uint8_t* out,
         const Serialization_settings& settings) {
    for (std::uint64_t i = 0; i < size; ++i) {
        // Host order puts the least significant byte first, otherwise the most significant; value
        // 0x0102 in two bytes gives 02 01 or 01 02.
        const std::uint64_t shift = settings.is_host_order() ? 8 * i : 8 * (size - 1 - i);
        out[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

}  // namespace

void write_length_field(std::uint64_t size, std::uint64_t value, Payload& output,
                        const Serialization_settings& settings) {
    if (size == 0) {
        return;
    }
    if (value > limit_of(size)) {
        throw std::overflow_error(errors::length_does_not_fit);
    }
    const std::size_t offset = output.size();
    // The payload grows first so that put can write straight into the new bytes.
    output.resize(offset + static_cast<std::size_t>(size));
    put(size, value, output.data() + offset, settings);
}

void patch_length_field(std::uint64_t size, std::uint64_t value, std::size_t offset,
                        Payload& output, const Serialization_settings& settings) {
    if (size == 0) {
        return;
    }
    if (value > limit_of(size)) {
        throw std::overflow_error(errors::length_does_not_fit);
    }
    // The offset is not bounds-checked, so it must point at a field written earlier with the same
    // size.
    put(size, value, output.data() + offset, settings);
}

std::uint64_t read_length_field(std::uint64_t size, Payload_reader& reader,
                                const Serialization_settings& settings) {
    limit_of(size);  // rejects sizes other than 1, 2 and 4
    // Four bytes are enough, because limit_of has already thrown for any size above 4.
    std::uint8_t bytes[4] = {};
    const auto count = static_cast<std::size_t>(size);
    reader.read_bytes(count, bytes);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Mirrors put: in host order the last byte read is the most significant, so bytes 02 01
        // fold to 0x0102.
        const std::size_t index = settings.is_host_order() ? count - 1 - i : i;
        value = (value << 8) | bytes[index];
    }
    return value;
}

std::uint64_t length_field_size_for_wire_type(std::uint8_t wire_type,
                                              const Serialization_settings& settings) {
    switch (wire_type) {
        case 4: {
            const std::uint64_t array = settings.array_length_field_size;
            const std::uint64_t text = settings.string_length_field_size;
            const std::uint64_t record = settings.struct_length_field_size;
            // Wire type 4 stands for the configured size, so the array, string and struct sizes
            // must agree and be nonzero; 4,4,4 returns 4, while 4,2,4 or 0,0,0 throw.
            if (array != text || text != record || array == 0) {
                throw std::runtime_error(std::string(errors::wire_type_4_sizes_prefix) +
                                         std::to_string(array) + "," + std::to_string(text) + "," +
                                         std::to_string(record) + ")");
            }
            return array;
        }
        case 5:
            return 1;
        case 6:
            return 2;
        case 7:
            return 4;
        default:
            return 0;
    }
}

}  // namespace ac::com::cpp_binding
