// The texts of the payload-coding exceptions; receivers and tests rely on them verbatim.
#pragma once

namespace ac::com::cpp_binding::errors {

// Read and seek have separate texts, so a failure shows which kind of access ran past the end.
inline constexpr const char* read_beyond_end = "Read beyond the end of the data buffer";
inline constexpr const char* seek_beyond_end = "Seek beyond the end of the data buffer";
// Keep the trailing period: the text is matched verbatim, and its neighbours have none.
inline constexpr const char* invalid_length_field_size = "Invalid value for length field size.";
inline constexpr const char* length_does_not_fit =
    "Calculated record length does not fit into configured length field";
// Two distinct record-length texts: keep them distinct, since a receiver matching one would not
// match the other.
inline constexpr const char* record_smaller_than_expected =
    "Violation of [PRS_SOMEIP_00900]: Record length provided by sender is smaller than "
    "expected. This is possibly due to a mismatch between the data models of sender and "
    "receiver.";
inline constexpr const char* record_length_too_small =
    "Violation of [PRS_SOMEIP_00900]: Record length given by sender is too small. This is "
    "possibly due to a mismatch between the data models of sender and receiver.";
inline constexpr const char* size_overflow = "Deserialization detected std::size_t overflow.";
inline constexpr const char* invalid_end_position =
    "Deserialization calculated invalid end position.";
inline constexpr const char* vector_without_length_field =
    "Vectors must have a length field that deserializer can also deserialize it. Violation of "
    "PRS_SOMEIP_00376 & PRS_SOMEIP_00107!";
// Only the start of a message, ending in an opening parenthesis, so more text is joined to it
// where it is used.
inline constexpr const char* wire_type_4_sizes_prefix =
    "Violation of COM.PRS_SOMEIP_00215: All length fields must have same size and not be 0 "
    "when wire type 4 is used (";
inline constexpr const char* invalid_wire_type = "Invalid source tag wire type";
// Keep every character, including the final period, since the text is compared verbatim.
inline constexpr const char* no_tag_list =
    "Deserialization of a type in TLV mode, but no tag list generated. This is an error in the "
    "generator.";

}  // namespace ac::com::cpp_binding::errors
