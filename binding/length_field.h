// Length fields of arrays, vectors, maps, strings and structs, and the length-field size a
// tag-length-value wire type stands for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binding/payload_reader.h"
#include "binding/serialization_settings.h"
#include "platform/com/payload.h"

namespace ac::com::cpp_binding {

// Size 0 writes nothing; 1, 2 and 4 write the value in the settings' byte order
// (std::overflow_error when it does not fit); any other size is std::invalid_argument.
void write_length_field(std::uint64_t size, std::uint64_t value, Payload& output,
                        const Serialization_settings& settings);
// Overwrites a length field written earlier at offset (for lengths known only afterwards).
void patch_length_field(std::uint64_t size, std::uint64_t value, std::size_t offset,
                        Payload& output, const Serialization_settings& settings);
// Sizes 1, 2 and 4 only; any other size is std::invalid_argument.
std::uint64_t read_length_field(std::uint64_t size, Payload_reader& reader,
                                const Serialization_settings& settings);
// Wire type 4: the common configured size; 5, 6, 7: 1, 2, 4; anything else: 0.
std::uint64_t length_field_size_for_wire_type(std::uint8_t wire_type,
                                              const Serialization_settings& settings);

}  // namespace ac::com::cpp_binding
