// Byte layout of the socket protocol between the TEEC client library and `qiva-tee-sim`.
//
// Every message is a frame: a 12-byte header (magic "QTEE", version, kind, body length; all
// little-endian) and a body. The client sends one request and waits for its response before
// sending the next; a frame that does not decode closes the connection on either side.
//
// Request body:  session id u32, command id u32, login u32, UUID (16), operation.
// Response body: result u32, origin u32, session id u32, operation.
// Operation: paramTypes u32, then per parameter by its type:
//   TEEC_NONE        nothing
//   TEEC_VALUE_*     a u32, b u32
//   TEEC_MEMREF_TEMP_* request:  flags u8 (bit 0 = null buffer), size u32, then the contents
//                               (size bytes) for input and in/out references;
//                      response: size u32 (bytes written, or required on a short buffer),
//                               contents length u32, contents (output and in/out only).
#ifndef QIVA_TEE_TEE_WIRE_CODEC_H
#define QIVA_TEE_TEE_WIRE_CODEC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tee/tee_client_api.h"

namespace qiva::tee::wire {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint32_t kMagic = 0x45455451;  // "QTEE" read little-endian
constexpr std::uint16_t kVersion = 1;
constexpr std::uint32_t kMaxMemrefSize = TEEC_CONFIG_SHAREDMEM_MAX_SIZE;
constexpr std::uint32_t kMaxBodySize = 4 * (kMaxMemrefSize + 16) + 64;

enum class Kind : std::uint16_t {
    open_session = 1,
    close_session = 2,
    invoke_command = 3,
};

struct Param {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    bool null_buffer = false;
    std::uint32_t size = 0;  ///< memref capacity (request) or updated size (response)
    Bytes contents;          ///< memref contents travelling in this direction
};

struct Operation {
    std::uint32_t param_types = 0;
    std::array<Param, 4> params{};
};

struct Request {
    Kind kind = Kind::invoke_command;
    std::uint32_t session_id = 0;
    std::uint32_t command_id = 0;
    std::uint32_t login = 0;
    TEEC_UUID uuid{};
    Operation operation;
};

struct Response {
    Kind kind = Kind::invoke_command;
    TEEC_Result result = TEEC_SUCCESS;
    std::uint32_t origin = TEEC_ORIGIN_TRUSTED_APP;
    std::uint32_t session_id = 0;
    Operation operation;
};

struct Header {
    Kind kind = Kind::invoke_command;
    bool response = false;
    std::uint32_t body_size = 0;
};

/// False for a wrong magic or version, an unknown kind or a body above kMaxBodySize.
bool decode_header(const std::uint8_t* data, std::size_t size, Header& header);

/// Whole frames, header included.
Bytes encode_request(const Request& request);
Bytes encode_response(const Response& response);

/// Decode a body announced by `header`; false for anything malformed: unknown parameter
/// types, sizes above kMaxMemrefSize, contents that do not match the sizes, trailing bytes.
bool decode_request(const Header& header, const std::uint8_t* body, std::size_t size,
                    Request& request);
bool decode_response(const Header& header, const std::uint8_t* body, std::size_t size,
                     Response& response);

/// True for the parameter types that travel on the wire (none, values, temporary memrefs).
bool wire_param_type(std::uint32_t type) noexcept;
bool is_memref(std::uint32_t type) noexcept;
bool is_value(std::uint32_t type) noexcept;
bool carries_input(std::uint32_t type) noexcept;
bool carries_output(std::uint32_t type) noexcept;

}  // namespace qiva::tee::wire

#endif  // QIVA_TEE_TEE_WIRE_CODEC_H
