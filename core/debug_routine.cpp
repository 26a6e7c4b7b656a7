/*
 * Serves the debug routine. run_debug checks the sub-function and the exact request length, the
 * sub-function's bit in the debug mask and the response capacity, and dispatch then fills the
 * caller's buffer. Most sub-functions only copy core state into the response: the debug counter,
 * last results, the error history ring, selected state fields or the answer to a key query. The
 * mask change alone writes. It takes the busy flag and requires the next sequence number, a known
 * operation and bit, and a matching truncated MAC under the root key. It then raises the
 * persistent counter, changes the RAM mask and writes the block.
 */
#include "core/debug_routine.h"

#include <algorithm>
#include <array>

#include "core/busy_flag.h"
#include "core/constant_time.h"
#include "core/core_state.h"
#include "core/key_set_hash.h"
#include "core/key_store.h"
#include "core/tee_commands.h"
#include "core/type_id_config.h"

namespace qiva::core {
namespace {

enum Sub_function : std::uint8_t {
    kReadDebugCounter = 0,
    kChangeMask = 1,
    kReadLastResults = 2,
    kReadErrorHistory = 3,
    kReadState = 4,
    kQuery = 5,
};

// Status bytes of the sub-functions.
constexpr std::uint8_t kStatusOk = 0;
constexpr std::uint8_t kStatusBadSequence = 241;  // also: unknown state selector
constexpr std::uint8_t kStatusBadOperation = 242;
constexpr std::uint8_t kStatusBadBit = 243;
constexpr std::uint8_t kStatusBadMac = 244;

// Mask-change request: sequence number, operation, bit number, truncated MAC.
constexpr std::size_t kSequenceOffset = 1;
constexpr std::size_t kOperationOffset = 3;
constexpr std::size_t kBitOffset = 4;
constexpr std::size_t kMacOffset = 5;
constexpr std::size_t kMacCompareSize = 8;
// The MAC covers the 2-byte sequence, the operation and the bit; the 8 MAC bytes follow from
// offset 5, which gives the 13-byte request.
constexpr std::uint32_t kAuthenticatedSize = 4;  // bytes 1..4
constexpr std::uint8_t kOpSetBit = 1;
constexpr std::uint8_t kOpClearBit = 2;
// 0x81 and 0x82 pass the operation check because their low seven bits are 1 and 2, and they skip
// the bit check.
constexpr std::uint8_t kOpOpenAll = 0x81;
constexpr std::uint8_t kOpRestore = 0x82;
// All six sub-function bits, 0 to 5, set.
constexpr std::uint8_t kOpenMask = 63;
constexpr std::uint16_t kMaskResponseLength = 33;
constexpr std::uint16_t kLastDebugCounter = 0xFFFF;

struct Response {
    std::uint8_t* bytes;
    std::uint16_t length;
};

void put_u16_be(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8U);
    out[1] = static_cast<std::uint8_t>(value & 0xFFU);
}

std::uint16_t get_u16_be(const std::uint8_t* in) {
    return static_cast<std::uint16_t>((in[0] << 8U) | in[1]);
}

// Request length each sub-function needs; 0 when the request is not valid at all.
std::uint16_t expected_request_length(const std::uint8_t* request, std::uint16_t length) {
    // check_request has already refused an empty request, so the first byte exists.
    switch (request[0]) {
        case kReadDebugCounter:
        case kReadLastResults:
        case kReadErrorHistory:
            return 1;
        case kChangeMask:
            return 13;
        case kReadState:
            return 2;
        case kQuery:
            // The selector is read only when present; selectors 1 and 2 carry a 2-byte type id,
            // and selector 3 carries nothing.
            if (length < 2) {
                return 0;
            }
            if (request[1] == 1 || request[1] == 2) {
                return 4;
            }
            return request[1] == 3 ? 2 : 0;
        default:
            return 0;
    }
}

Qiva_result check_request(const std::uint8_t* request, std::uint16_t request_length,
                          std::uint16_t response_capacity) {
    // Any length other than the exact one, longer or shorter, is refused.
    if (request_length == 0 || request[0] > kQuery ||
        expected_request_length(request, request_length) != request_length) {
        return QIVA_ERROR_PRECONDITION_NOT_MET;
    }
    // Example: the default mask 3 allows only sub-functions 0 and 1; reading last results (2)
    // gives 1 << 2 = 4, and 4 & 3 = 0 refuses it.
    if ((core_state().debug_mask & (1U << request[0])) == 0) {
        return QIVA_ERROR_PRECONDITION_NOT_MET;
    }
    // The same minimum capacity is required whatever the sub-function.
    if (response_capacity < kDebugResponseCapacity) {
        return QIVA_ERROR_PRECONDITION_NOT_MET;
    }
    return QIVA_OK;
}

std::uint8_t changed_mask(std::uint8_t mask, std::uint8_t operation, std::uint8_t bit) {
    switch (operation) {
        case kOpOpenAll:
            return kOpenMask;
        case kOpRestore:
            return kDefaultDebugMask;
        case kOpSetBit:
            return static_cast<std::uint8_t>(mask | (1U << bit));
        default:
            // Reached for the clear-bit operation; change_mask lets no other operation get this
            // far.
            return static_cast<std::uint8_t>(mask & ~(1U << bit));
    }
}

// The MAC over bytes 1..4 under the root key must match the request's 8 MAC bytes.
Qiva_result authenticate(const std::uint8_t* request, std::uint8_t& status) {
    std::array<std::uint8_t, 32> mac{};
    std::uint32_t mac_length = static_cast<std::uint32_t>(mac.size());
    // The root key's material is copied into the MAC key slot, so the request is authenticated
    // under the root key.
    Job_code code = key_element_copy(slot_of(kRootTypeId), protocol::element::kMaterial,
                                     protocol::key::kMacKey, protocol::element::kMaterial);
    if (code == kJobOk) {
        code = key_set_valid(protocol::key::kMacKey);
    }
    if (code == kJobOk) {
        code = mac_generate(protocol::key::kMacJob, protocol::mac_mode::kSingle,
                            request + kSequenceOffset, kAuthenticatedSize, mac.data(), &mac_length);
    }
    // A MAC of any other length is refused in the same way as a failed job.
    if (code != kJobOk || mac_length != mac.size()) {
        status = kStatusBadMac;
        return map_job_code(code);
    }
    if (!equal_in_constant_time(mac.data(), request + kMacOffset, kMacCompareSize)) {
        // A mismatch sets status 244 but returns QIVA_OK, so the caller gets OK with that status
        // in the response and nothing changed.
        status = kStatusBadMac;
        return QIVA_OK;
    }
    status = kStatusOk;
    return QIVA_OK;
}

Qiva_result change_mask(const std::uint8_t* request, std::uint8_t& status) {
    Core_state& state = core_state();
    const std::uint8_t operation = request[kOperationOffset];
    const std::uint8_t bit = request[kBitOffset];
    // The counter stops at its last value: the next number would be 0 again, and every
    // request recorded since the first would be accepted once more.
    if (state.block.debug_counter == kLastDebugCounter ||
        get_u16_be(request + kSequenceOffset) != state.block.debug_counter + 1U) {
        // Example: with counter 7 stored, any sequence other than 0x0008 ends here.
        status = kStatusBadSequence;
        return QIVA_ERROR_GENERAL;
    }
    const std::uint8_t kind = static_cast<std::uint8_t>(operation & 0x7FU);
    if (kind != kOpSetBit && kind != kOpClearBit) {
        status = kStatusBadOperation;
        return QIVA_ERROR_GENERAL;
    }
    // Only plain set and clear name a bit, so bits 0 and 1 change only through open-all or
    // restore.
    if ((operation == kOpSetBit || operation == kOpClearBit) && (bit < 2 || bit > 5)) {
        status = kStatusBadBit;
        return QIVA_ERROR_GENERAL;
    }
    const Qiva_result result = authenticate(request, status);
    if (status != kStatusOk) {
        return result;
    }
    // Counter and mask change only after authentication, so a refused request uses up no sequence
    // number; the mask lives in RAM state, where reset_ram_state sets it back to 3.
    state.block.debug_counter = static_cast<std::uint16_t>(state.block.debug_counter + 1U);
    state.debug_mask = changed_mask(state.debug_mask, operation, bit);
    return write_block();
}

Qiva_result run_change_mask(const std::uint8_t* request, Response& response) {
    // When busy, the response is left untouched and run_debug keeps the caller's length.
    if (!try_set_busy()) {
        return QIVA_ERROR_BUSY;
    }
    std::uint8_t status = kStatusOk;
    const Qiva_result result = change_mask(request, status);
    // Always 33 bytes, whatever the outcome: status, the resulting mask, then zeros.
    std::fill_n(response.bytes, kMaskResponseLength, std::uint8_t{0});
    response.bytes[0] = status;
    response.bytes[1] = core_state().debug_mask;
    response.length = kMaskResponseLength;
    clear_busy();
    return result;
}

void read_error_history(Response& response) {
    const Core_state& state = core_state();
    std::uint16_t length = 1;
    // Newest pair first: from the index to the top, then the older pairs below the index
    // once the ring has wrapped.
    for (std::size_t i = state.history_index; i < kErrorHistorySize; ++i) {
        response.bytes[length++] = state.error_history[i];
    }
    // Example: after reset_ram_state the index is 40 and byte 0 is 0xFF, so neither loop copies
    // anything and the response is the status byte alone.
    if (state.error_history[0] != 0xFF) {
        for (std::size_t i = 0; i < state.history_index; ++i) {
            response.bytes[length++] = state.error_history[i];
        }
    }
    response.length = length;
}

std::uint16_t count_type_id_zero(const Notifier_list& list) {
    std::uint16_t count = 0;
    for (std::size_t i = 0; i < list.count; ++i) {
        if (list.entries[i].type_id == 0) {
            ++count;
        }
    }
    return count;
}

template <std::size_t N>
std::uint16_t append(std::uint8_t* out, std::uint16_t offset,
                     const std::array<std::uint8_t, N>& a) {
    std::copy(a.begin(), a.end(), out + offset);
    return static_cast<std::uint16_t>(offset + N);
}

void read_state(std::uint8_t selector, Response& response) {
    const Core_state& state = core_state();
    std::uint8_t* out = response.bytes;
    std::uint16_t length = 1;
    switch (selector) {
        case 1:
            // Four big-endian counts: the entries in each notifier list and, of those, the entries
            // registered for type id 0.
            put_u16_be(out + 1, state.before_list.count);
            put_u16_be(out + 3, state.after_list.count);
            put_u16_be(out + 5, count_type_id_zero(state.before_list));
            put_u16_be(out + 7, count_type_id_zero(state.after_list));
            length = 9;
            break;
        case 2:
            length = append(out, append(out, length, state.current_vin), state.previous_vin);
            break;
        case 3:
            // The response is 1 + 23 + 23 = 47 bytes long.
            length = append(out, append(out, length, state.pexor_id), state.previous_pexor_id);
            break;
        case 4:
            length = append(out, length, state.last_checked_hash);
            break;
        case 5:
            // Only the low byte of the status flags is reported.
            out[1] = static_cast<std::uint8_t>(state.status_flags & 0xFFU);
            length = 2;
            break;
        default:
            // An unknown selector still gets an answer, with status 241 and length 1.
            out[0] = kStatusBadSequence;
            break;
    }
    response.length = length;
}

void run_query(const std::uint8_t* request, Response& response) {
    std::uint8_t* out = response.bytes;
    switch (request[1]) {
        case 1:
            // Each query puts the low byte of the called function's result in byte 0.
            out[0] = static_cast<std::uint8_t>(type_id_ready(get_u16_be(request + 2)) & 0xFFU);
            response.length = 1;
            break;
        case 2: {
            Qiva_key_metadata metadata{};
            out[0] = static_cast<std::uint8_t>(read_meta_data(get_u16_be(request + 2), &metadata) &
                                               0xFFU);
            out[1] = metadata.genus;
            put_u16_be(out + 2, metadata.version);
            out[4] = metadata.attributes;
            response.length = 5;
            break;
        }
        // Selector 3, the only other selector expected_request_length admits.
        default: {
            std::uint8_t hash[kHashSize] = {};
            out[0] = static_cast<std::uint8_t>(get_verification_hash(hash) & 0xFFU);
            std::copy_n(hash, kHashSize, out + 1);
            response.length = 1 + kHashSize;
            break;
        }
    }
}

Qiva_result dispatch(const std::uint8_t* request, Response& response) {
    const Core_state& state = core_state();
    Qiva_result result = QIVA_OK;
    // The mask change leaves the response untouched when it cannot start.
    if (request[0] != kChangeMask) {
        // Every other sub-function starts from status OK in byte 0; reading the debug counter then
        // overwrites that byte.
        response.bytes[0] = kStatusOk;
    }
    switch (request[0]) {
        case kReadDebugCounter:
            // Two bytes: the counter only, without a status byte.
            put_u16_be(response.bytes, state.block.debug_counter);
            response.length = 2;
            break;
        case kChangeMask:
            result = run_change_mask(request, response);
            break;
        case kReadLastResults:
            // The status byte followed by one result byte per API id, 19 bytes in all.
            response.length = append(response.bytes, 1, state.last_results);
            break;
        case kReadErrorHistory:
            read_error_history(response);
            break;
        case kReadState:
            read_state(request[1], response);
            break;
        default:
            run_query(request, response);
            break;
    }
    return result;
}

}  // namespace

Qiva_result run_debug(const std::uint8_t* request, std::uint16_t request_length,
                      std::uint8_t* response, std::uint16_t* response_length) {
    if (request == nullptr || response == nullptr || response_length == nullptr ||
        !core_state().module_initialised) {
        return QIVA_ERROR_GENERAL;
    }
    // *response_length holds the buffer capacity on entry and the response length on return.
    Qiva_result result = check_request(request, request_length, *response_length);
    if (result == QIVA_OK) {
        Response out{response, 0};
        result = dispatch(request, out);
        // A busy mask change leaves the length as the caller gave it, matching the untouched
        // buffer.
        if (result != QIVA_ERROR_BUSY || request[0] != kChangeMask) {
            *response_length = out.length;
        }
    }
    return result;
}

}  // namespace qiva::core
