// SOME/IP bytes as a server or client receives them: the same input read as one datagram and
// as a TCP stream cut into reads of sizes the input chooses. Both must find the same messages,
// every message lies within what was received and within the size limit, the stream's buffer
// stays bounded, and each header the checks and reply conversion see encodes back to its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/someip/framing.h"
#include "platform/someip/header.h"
#include "platform/someip/reply_codes.h"
#include "platform/someip/request_check.h"

namespace {

namespace someip = qiva::someip;

constexpr std::size_t max_message = 512;
constexpr std::size_t read_size = 64;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void look_at(const someip::Header& header, const std::uint8_t* message) {
    const someip::Header_bytes encoded = someip::encode_header(header);
    require(std::equal(encoded.begin(), encoded.end(), message));
    require(header.message_size() >= someip::header_size);
    require(header.message_size() <= max_message);
    const someip::Request_verdict verdict = someip::check_request_header(header);
    require(verdict.action != someip::Request_action::answer || someip::may_answer(header));
    someip::client_reply(header.message_type, header.return_code, header.payload_size());
}

std::vector<std::size_t> datagram_messages(const std::uint8_t* data, std::size_t size) {
    std::vector<std::size_t> sizes;
    someip::Datagram_reader reader(data, size, max_message);
    const std::uint8_t* end = data + size;
    for (;;) {
        someip::Header header;
        const std::uint8_t* message = nullptr;
        if (reader.next(header, message) != someip::Datagram_status::message) {
            return sizes;
        }
        require(message >= data && message + header.message_size() <= end);
        look_at(header, message);
        sizes.push_back(header.message_size());
    }
}

std::vector<std::size_t> stream_messages(const std::uint8_t* data, std::size_t size) {
    std::vector<std::size_t> sizes;
    someip::Stream_framer framer(max_message, read_size);
    std::size_t fed = 0;
    std::size_t cut = 0;
    while (fed < size) {
        const auto [space, room] = framer.prepare();
        require(room >= 1 && room <= max_message + read_size);
        // Read sizes from 1 to 32 bytes, chosen by the input itself.
        const std::size_t wanted = 1 + (data[cut++ % size] & 0x1FU);
        const std::size_t count = std::min({room, size - fed, wanted});
        std::memcpy(space, data + fed, count);
        framer.commit(count);
        fed += count;
        for (;;) {
            someip::Header header;
            const std::uint8_t* message = nullptr;
            const someip::Frame_status status = framer.next(header, message);
            if (status == someip::Frame_status::complete) {
                look_at(header, message);
                sizes.push_back(header.message_size());
                continue;
            }
            if (status != someip::Frame_status::incomplete) {
                return sizes;  // a stream that cannot be delimited is closed
            }
            break;
        }
    }
    return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require(datagram_messages(data, size) == stream_messages(data, size));
    return 0;
}
