// Lines of the state-management control socket, as the daemon and the qiva-stm tool receive
// them. A line that decodes must encode to a line that decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/stm/control_protocol.h"

namespace {

namespace protocol = ara::stm::protocol;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto request = protocol::decode_request(line)) {
        const auto again = protocol::decode_request(protocol::encode(*request));
        if (!again || again->component != request->component || again->state != request->state) {
            __builtin_trap();
        }
    }
    if (const auto confirmation = protocol::decode_confirmation(line)) {
        const auto again = protocol::decode_confirmation(protocol::encode(*confirmation));
        if (!again || again->request != confirmation->request ||
            again->state != confirmation->state || again->result != confirmation->result) {
            __builtin_trap();
        }
    }
    return 0;
}
