// The debug routine through the real core: request bytes of any length, and a response
// buffer of exactly the capacity the caller announces, so that a write beyond it is caught.
//
// Input: capacity (2 bytes, big-endian), a flags byte, then the request. With flag bit 0 set,
// a 13-byte mask-change request gets the next sequence number and its MAC under the real root
// key filled in, so that the mask can really change and open the other sub-functions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/core_state.h"
#include "core/qiva_api.h"
#include "fuzz/core_harness.h"
#include "tee/ta/crypto_profile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaskRequestSize = 13;
constexpr std::size_t kMacOffset = 5;
constexpr std::size_t kMacSize = 8;

void authenticate(Bytes& request, const qiva::dlc::Root_key& root_key) {
    if (request.size() != kMaskRequestSize || request[0] != 1) {
        return;
    }
    const auto sequence =
        static_cast<std::uint16_t>(qiva::core::core_state().block.debug_counter + 1U);
    request[1] = static_cast<std::uint8_t>(sequence >> 8U);
    request[2] = static_cast<std::uint8_t>(sequence & 0xFFU);
    Bytes mac;
    if (!qiva::tee::crypto::hmac_sha256(Bytes(root_key.begin(), root_key.end()),
                                        Bytes(request.begin() + 1, request.begin() + kMacOffset),
                                        mac)) {
        __builtin_trap();
    }
    std::copy_n(mac.begin(), kMacSize, request.begin() + kMacOffset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size - 3 > 0xFFFFU) {
        return 0;
    }
    qiva::fuzz::Core_harness& harness = qiva::fuzz::Core_harness::instance();
    auto capacity = static_cast<std::uint16_t>((data[0] << 8U) | data[1]);
    const bool fill_mac = (data[2] & 0x01U) != 0;
    Bytes request(data + 3, data + size);
    if (fill_mac) {
        authenticate(request, harness.root_key());
    }
    // Exact sizes: a read past the request or a write past the capacity is caught. A zero
    // size still gets a valid pointer, as the routine checks pointers before lengths.
    Bytes response(capacity);
    std::uint8_t empty_byte = 0;
    std::uint8_t* response_bytes = response.empty() ? &empty_byte : response.data();
    const Bytes no_request(1, 0);
    const std::uint8_t* request_bytes = request.empty() ? no_request.data() : request.data();
    static_cast<void>(libQIVA_Debug(request_bytes, static_cast<std::uint16_t>(request.size()),
                                    response_bytes, &capacity));
    if (capacity > response.size()) {
        __builtin_trap();  // a response longer than the buffer it was written into
    }
    if (qiva_isCriticalTaskRunning() != 0) {
        __builtin_trap();  // a mask change must clear the busy flag on every way out
    }
    if (qiva::core::core_state().debug_mask != qiva::core::kDefaultDebugMask) {
        harness.reload_core();  // every input starts from the mask a process starts with
    }
    return 0;
}
