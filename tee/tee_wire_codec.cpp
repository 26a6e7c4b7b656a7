/*
 * Encodes and decodes the frames of the socket protocol. encode_request and encode_response write
 * the body fields and wrap them in a header through frame. A reader first calls decode_header on
 * the 12 header bytes, then decode_request or decode_response on exactly body_size bytes.
 * Parameters are written by type, with memref contents only in the direction the type allows. Each
 * decode step is one chain of boolean reads, so a short or malformed body is refused as a whole.
 */
#include "tee/tee_wire_codec.h"

#include "tee/byte_codec.h"

namespace qiva::tee::wire {
namespace {

// ORed into the kind field of response frames; the kinds 1 to 3 stay below it.
constexpr std::uint16_t kResponseBit = 0x80;
constexpr std::uint8_t kNullBufferFlag = 0x01;

std::uint32_t param_type(std::uint32_t param_types, std::size_t index) {
    return TEEC_PARAM_TYPE_GET(param_types, index);
}

// The upper 16 bits must be zero and every nibble must be a wire type, so registered types (12 to
// 15) and the unused values 4 and 8 to 11 are refused.
bool param_types_valid(std::uint32_t param_types) {
    if ((param_types & 0xFFFF0000u) != 0) {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (!wire_param_type(param_type(param_types, i))) {
            return false;
        }
    }
    return true;
}

void encode_uuid(Byte_writer& out, const TEEC_UUID& uuid) {
    out.u32(uuid.timeLow);
    out.u16(uuid.timeMid);
    out.u16(uuid.timeHiAndVersion);
    out.raw(uuid.clockSeqAndNode, sizeof uuid.clockSeqAndNode);
}

// The node bytes are read into a temporary and copied only when every field was read; the earlier
// fields may already be set when reading fails.
bool decode_uuid(Byte_reader& in, TEEC_UUID& uuid) {
    Bytes node;
    const bool ok = in.u32(uuid.timeLow) && in.u16(uuid.timeMid) && in.u16(uuid.timeHiAndVersion) &&
                    in.raw(sizeof uuid.clockSeqAndNode, node);
    for (std::size_t i = 0; ok && i < node.size(); ++i) {
        uuid.clockSeqAndNode[i] = node[i];
    }
    return ok;
}

// Request form: memref contents only for input; response form: only for output.
void encode_operation(Byte_writer& out, const Operation& operation, bool response) {
    out.u32(operation.param_types);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t type = param_type(operation.param_types, i);
        const Param& param = operation.params[i];
        if (is_value(type)) {
            out.u32(param.a);
            out.u32(param.b);
        } else if (is_memref(type) && !response) {
            out.u8(param.null_buffer ? kNullBufferFlag : 0);
            out.u32(param.size);
            if (carries_input(type) && !param.null_buffer) {
                out.raw(param.contents);
            }
        } else if (is_memref(type)) {
            // Response memref: the size the trusted side reports, which on a short buffer is the
            // required size, then the length of the contents actually sent.
            out.u32(param.size);
            const bool with_contents = carries_output(type);
            out.u32(with_contents ? static_cast<std::uint32_t>(param.contents.size()) : 0);
            if (with_contents) {
                out.raw(param.contents);
            }
        }
    }
}

bool decode_request_memref(Byte_reader& in, std::uint32_t type, Param& param) {
    std::uint8_t flags = 0;
    // Any flag bit other than the null-buffer bit is refused, as is a capacity above
    // kMaxMemrefSize.
    if (!in.u8(flags) || !in.u32(param.size) || (flags & ~kNullBufferFlag) != 0 ||
        param.size > kMaxMemrefSize) {
        return false;
    }
    param.null_buffer = (flags & kNullBufferFlag) != 0;
    // For output-only or null references nothing more is read; a null input or in/out reference
    // must announce size 0, while a null output reference may announce any capacity.
    if (!carries_input(type) || param.null_buffer) {
        // A null input reference cannot carry anything.
        return !(param.null_buffer && carries_input(type) && param.size != 0);
    }
    return in.raw(param.size, param.contents);
}

bool decode_response_memref(Byte_reader& in, std::uint32_t type, Param& param) {
    std::uint32_t contents_size = 0;
    // The length is capped before any contents are read.
    if (!in.u32(param.size) || !in.u32(contents_size) || contents_size > kMaxMemrefSize) {
        return false;
    }
    if (!carries_output(type)) {
        return contents_size == 0;
    }
    // Contents may not be longer than the reported size; for example size 8 with 10 bytes of
    // contents is refused.
    return contents_size <= param.size && in.raw(contents_size, param.contents);
}

bool decode_operation(Byte_reader& in, Operation& operation, bool response) {
    if (!in.u32(operation.param_types) || !param_types_valid(operation.param_types)) {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t type = param_type(operation.param_types, i);
        Param& param = operation.params[i];
        // Each slot is reset so that a reused Operation keeps nothing from an earlier decode.
        param = Param{};
        bool ok = true;
        if (is_value(type)) {
            ok = in.u32(param.a) && in.u32(param.b);
        } else if (is_memref(type)) {
            ok = response ? decode_response_memref(in, type, param)
                          : decode_request_memref(in, type, param);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Writes the 12-byte header (magic, version, kind with the response bit, body length) before the
// body, in the order decode_header reads it.
Bytes frame(Kind kind, bool response, Byte_writer& body) {
    Byte_writer out;
    out.u32(kMagic);
    out.u16(kVersion);
    out.u16(static_cast<std::uint16_t>(static_cast<std::uint16_t>(kind) |
                                       (response ? kResponseBit : 0)));
    out.u32(static_cast<std::uint32_t>(body.size()));
    out.raw(body.bytes());
    return std::move(out.bytes());
}

}  // namespace

bool wire_param_type(std::uint32_t type) noexcept {
    return type == TEEC_NONE || is_value(type) || is_memref(type);
}
bool is_value(std::uint32_t type) noexcept {
    return type == TEEC_VALUE_INPUT || type == TEEC_VALUE_OUTPUT || type == TEEC_VALUE_INOUT;
}
bool is_memref(std::uint32_t type) noexcept {
    return type == TEEC_MEMREF_TEMP_INPUT || type == TEEC_MEMREF_TEMP_OUTPUT ||
           type == TEEC_MEMREF_TEMP_INOUT;
}
bool carries_input(std::uint32_t type) noexcept {
    return type == TEEC_MEMREF_TEMP_INPUT || type == TEEC_MEMREF_TEMP_INOUT;
}
bool carries_output(std::uint32_t type) noexcept {
    return type == TEEC_MEMREF_TEMP_OUTPUT || type == TEEC_MEMREF_TEMP_INOUT;
}

bool decode_header(const std::uint8_t* data, std::size_t size, Header& header) {
    Byte_reader in(data, size);
    std::uint32_t magic = 0;
    std::uint16_t version = 0;
    std::uint16_t kind = 0;
    if (!in.u32(magic) || !in.u16(version) || !in.u16(kind) || !in.u32(header.body_size)) {
        return false;
    }
    header.response = (kind & kResponseBit) != 0;
    // The response bit is removed before the kind is checked, so only 1 to 3 are accepted in
    // either direction.
    const std::uint16_t base = static_cast<std::uint16_t>(kind & ~kResponseBit);
    if (magic != kMagic || version != kVersion || base < 1 || base > 3 ||
        header.body_size > kMaxBodySize) {
        return false;
    }
    header.kind = static_cast<Kind>(base);
    return true;
}

Bytes encode_request(const Request& request) {
    Byte_writer body;
    body.u32(request.session_id);
    body.u32(request.command_id);
    body.u32(request.login);
    encode_uuid(body, request.uuid);
    encode_operation(body, request.operation, false);
    return frame(request.kind, false, body);
}

Bytes encode_response(const Response& response) {
    Byte_writer body;
    body.u32(response.result);
    body.u32(response.origin);
    body.u32(response.session_id);
    encode_operation(body, response.operation, true);
    return frame(response.kind, true, body);
}

bool decode_request(const Header& header, const std::uint8_t* body, std::size_t size,
                    Request& request) {
    // A request decoder refuses response frames, and the body passed in must be exactly the length
    // the header announced.
    if (header.response || size != header.body_size) {
        return false;
    }
    Byte_reader in(body, size);
    request.kind = header.kind;
    // in.done() makes trailing bytes after the operation a failure.
    return in.u32(request.session_id) && in.u32(request.command_id) && in.u32(request.login) &&
           decode_uuid(in, request.uuid) && decode_operation(in, request.operation, false) &&
           in.done();
}

bool decode_response(const Header& header, const std::uint8_t* body, std::size_t size,
                     Response& response) {
    if (!header.response || size != header.body_size) {
        return false;
    }
    Byte_reader in(body, size);
    response.kind = header.kind;
    return in.u32(response.result) && in.u32(response.origin) && in.u32(response.session_id) &&
           decode_operation(in, response.operation, true) && in.done();
}

}  // namespace qiva::tee::wire
