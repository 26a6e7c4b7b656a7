// Frames of the TEE socket protocol as either side receives them: a header, then a request or
// a response body. A body that decodes must encode to the very frame it came from, as the
// layout leaves no choice of how to write a value; anything else would mean the two sides
// read different operations from the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tee/tee_wire_codec.h"

namespace {

namespace wire = qiva::tee::wire;

void expect_same_frame(const std::uint8_t* data, std::size_t size, const wire::Bytes& encoded) {
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wire::Header header;
    if (!wire::decode_header(data, size, header)) {
        return 0;
    }
    const std::uint8_t* body = data + wire::kHeaderSize;
    const std::size_t body_size = size - wire::kHeaderSize;
    if (header.response) {
        wire::Response response;
        if (wire::decode_response(header, body, body_size, response)) {
            expect_same_frame(data, size, wire::encode_response(response));
        }
    } else {
        wire::Request request;
        if (wire::decode_request(header, body, body_size, request)) {
            expect_same_frame(data, size, wire::encode_request(request));
        }
    }
    return 0;
}
