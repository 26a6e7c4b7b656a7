/*
 * Implements the identity announcements and the diagnostic queries over the shared core state.
 * Each public operation first passes guard, which checks its pointers and module initialisation
 * and, for all but the announcements and get_status, the busy flag. It then reads or updates
 * core_state() and hands its result to record_result under its own api id. Both key-list queries
 * share one walk of kTypeIdTable that reports the needed length even when the buffer is too small.
 * The identity hash and the PSS hash both key the MAC job with the root key first, then run
 * mac_generate and return the first 16 of the 32 MAC bytes.
 */
#include "core/diagnostic_queries.h"

#include <algorithm>
#include <array>

#include "core/busy_flag.h"
#include "core/core_events.h"
#include "core/core_state.h"
#include "core/key_set_hash.h"
#include "core/result_bookkeeping.h"
#include "core/tee_commands.h"
#include "core/type_id_config.h"

namespace qiva::core {
namespace {

constexpr std::array<std::uint8_t, 13> kPssMessage = {'H', 'C', 'G', 'E', '_', 'G', 'F',
                                                      'T', '_', 'O', 'c', 'r', 'n'};

constexpr std::uint8_t kStatusStructureVersion = 1;
constexpr std::uint8_t kStatusFormat = 0x30;
// get_status always sets kStatusFlagBase and ORs in the other two bits only when their conditions
// hold.
constexpr std::uint8_t kStatusFlagBase = 0x80;
constexpr std::uint8_t kStatusFlagDebugMaskChanged = 0x40;
constexpr std::uint8_t kStatusFlagCorrupted = 0x20;

// Null pointers and an uninitialised module give 1; a running operation gives 23.
Qiva_result guard(bool pointers_valid, bool check_busy = true) {
    if (!pointers_valid || !core_state().module_initialised) {
        return QIVA_ERROR_GENERAL;
    }
    // The busy check comes after the pointer and initialisation check, so a null pointer reports
    // QIVA_ERROR_GENERAL even while an operation is running.
    if (check_busy && is_busy()) {
        return QIVA_ERROR_BUSY;
    }
    return QIVA_OK;
}

// Big-endian order: 0x1234 is written as 0x12 then 0x34, so out must have room for two bytes.
void put_u16_be(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 8U);
    out[1] = static_cast<std::uint8_t>(value & 0xFFU);
}

// Keys the MAC job with the root key.
Job_code use_root_mac_key() {
    // Copies the material element of the root key's slot into the MAC key's material and marks the
    // MAC key valid only if the copy succeeded; the first failing job code is returned.
    Job_code code = key_element_copy(slot_of(kRootTypeId), protocol::element::kMaterial,
                                     protocol::key::kMacKey, protocol::element::kMaterial);
    if (code == kJobOk) {
        code = key_set_valid(protocol::key::kMacKey);
    }
    return code;
}

// Shared walk of the key lists: `counts` selects positions, `entry_size` bytes are written per
// counted position while they fit; length ends as the size needed.
Qiva_result write_type_id_list(std::uint32_t* length, std::uint8_t* buffer,
                               bool (*counts)(std::size_t position), std::uint32_t entry_size) {
    const std::uint32_t capacity = *length;
    const Qiva_persistent_block& block = core_state().block;
    std::uint32_t offset = 0;
    Qiva_result result = QIVA_OK;
    for (std::size_t p = 0; p < kTypeIdCount; ++p) {
        if (!counts(p)) {
            continue;
        }
        // The last byte of an entry is offset + entry_size - 1. With capacity 8 and entry_size 4,
        // entries at offsets 0 and 4 fit and one at 8 does not. Entries that don't fit are skipped
        // but offset still grows, so length ends as the total size needed, and a small buffer gets
        // QIVA_ERROR_SMALL_BUFFER with its leading entries already written.
        if (offset + entry_size - 1 < capacity) {
            put_u16_be(buffer + offset, kTypeIdTable[p]);
            if (entry_size == 4) {
                put_u16_be(buffer + offset + 2, block.records[p].version);
            }
        } else {
            result = QIVA_ERROR_SMALL_BUFFER;
        }
        offset += entry_size;
    }
    *length = offset;
    return result;
}

bool key_present(std::size_t p) {
    // The root type id always counts as present, even while its record version is 0.
    return core_state().block.records[p].version != 0 || kTypeIdTable[p] == kRootTypeId;
}

// Absent means version 0 with no exception for the root, so a root record with version 0 appears
// in both lists.
bool key_absent(std::size_t p) {
    return core_state().block.records[p].version == 0;
}

Qiva_result list_operation(Api_id api, std::uint32_t* length, std::uint8_t* buffer,
                           bool (*counts)(std::size_t), std::uint32_t entry_size) {
    Qiva_result result = guard(length != nullptr && buffer != nullptr);
    if (result != QIVA_OK) {
        // On a guard failure length is zeroed when possible, so the capacity the caller passed in
        // is never reported back as a size.
        if (length != nullptr) {
            *length = 0;
        }
    } else {
        result = write_type_id_list(length, buffer, counts, entry_size);
    }
    return record_result(api, result);
}

Qiva_result identity_mac(const std::uint8_t challenge[16], const Key_set_hash& key_set_hash,
                         std::array<std::uint8_t, 32>& mac) {
    const Core_state& state = core_state();
    // MAC input order is challenge, key-set hash, then the current pexor id; once a step fails the
    // later steps are skipped and the first failing code is mapped.
    Job_code code = use_root_mac_key();
    // One length variable across the three calls: each call's capacity is what the previous
    // one left there.
    std::uint32_t mac_length = static_cast<std::uint32_t>(mac.size());
    if (code == kJobOk) {
        code = mac_generate(protocol::key::kMacJob, protocol::mac_mode::kStart, challenge, 16,
                            mac.data(), &mac_length);
    }
    if (code == kJobOk) {
        code =
            mac_generate(protocol::key::kMacJob, protocol::mac_mode::kUpdate, key_set_hash.data(),
                         static_cast<std::uint32_t>(key_set_hash.size()), mac.data(), &mac_length);
    }
    if (code == kJobOk) {
        code = mac_generate(
            protocol::key::kMacJob, protocol::mac_mode::kFinish, state.pexor_id.data(),
            static_cast<std::uint32_t>(state.pexor_id.size()), mac.data(), &mac_length);
    }
    return map_job_code(code);
}

}  // namespace

Qiva_result announce_pexor_id(const std::uint8_t id[23]) {
    Core_state& state = core_state();
    // Announcements skip the busy check, so they are accepted while an operation runs.
    const Qiva_result result = guard(id != nullptr, false);
    if (result == QIVA_OK) {
        // previous_pexor_id changes only when the announced id differs, so announcing the same id
        // twice keeps the earlier previous id.
        if (!std::equal(state.pexor_id.begin(), state.pexor_id.end(), id)) {
            state.previous_pexor_id = state.pexor_id;
        }
        std::copy_n(id, kPexorIdSize, state.pexor_id.begin());
    }
    return record_result(Api_id::announce_pexor_id, result);
}

Qiva_result announce_vin(const std::uint8_t vin[17]) {
    Core_state& state = core_state();
    const Qiva_result result = guard(vin != nullptr, false);
    if (result == QIVA_OK) {
        if (!std::equal(state.current_vin.begin(), state.current_vin.end(), vin)) {
            state.previous_vin = state.current_vin;
        }
        std::copy_n(vin, kVinSize, state.current_vin.begin());
        // The VIN mismatch condition is re-evaluated against the VIN in the persistent block on
        // every announcement, so a matching VIN can clear it again.
        evaluate_condition(kVinMismatch, state.current_vin != state.block.vin);
    }
    return record_result(Api_id::announce_vin, result);
}

Qiva_result check_verification_hash(const std::uint8_t hash[16]) {
    Qiva_result result = guard(hash != nullptr);
    if (result == QIVA_OK) {
        result = verify_key_set_hash(hash, nullptr);
    }
    return record_result(Api_id::check_verification_hash, result);
}

Qiva_result get_identity_hash(std::uint8_t result_hash[16], const std::uint8_t challenge[16]) {
    Qiva_result result = guard(result_hash != nullptr && challenge != nullptr);
    const auto& pexor_id = core_state().pexor_id;
    // A pexor id made up only of '-' bytes is refused with QIVA_ERROR_PRECONDITION_NOT_MET before
    // any hashing starts.
    if (result == QIVA_OK &&
        std::all_of(pexor_id.begin(), pexor_id.end(), [](std::uint8_t c) { return c == '-'; })) {
        result = QIVA_ERROR_PRECONDITION_NOT_MET;
    }
    Key_set_hash key_set_hash{};
    if (result == QIVA_OK) {
        result = compute_key_set_hash(nullptr, key_set_hash);
    }
    std::array<std::uint8_t, 32> mac{};
    if (result == QIVA_OK) {
        result = identity_mac(challenge, key_set_hash, mac);
    }
    // Whenever the pointer is non-null the output is zeroed first, so a failure leaves 16 zero
    // bytes; on success only the first 16 of the 32 MAC bytes are copied.
    if (result_hash != nullptr) {
        std::fill_n(result_hash, 16, std::uint8_t{0});
        if (result == QIVA_OK) {
            std::copy_n(mac.begin(), 16, result_hash);
        }
    }
    return record_result(Api_id::get_identity_hash, result);
}

Qiva_result get_key_list(std::uint32_t* length, std::uint8_t* buffer) {
    // Each entry is 4 bytes: the big-endian type id followed by the big-endian record version.
    return list_operation(Api_id::get_key_list, length, buffer, &key_present, 4);
}

Qiva_result get_missing_key_list(std::uint32_t* length, std::uint8_t* buffer) {
    // Each entry is 2 bytes: only the big-endian type id, since absent keys have version 0.
    return list_operation(Api_id::get_missing_key_list, length, buffer, &key_absent, 2);
}

Qiva_result get_pss_hash(std::uint8_t hash[16]) {
    Qiva_result result = guard(hash != nullptr);
    if (result == QIVA_OK) {
        std::array<std::uint8_t, 32> mac{};
        std::uint32_t mac_length = static_cast<std::uint32_t>(mac.size());
        Job_code code = use_root_mac_key();
        if (code == kJobOk) {
            // One single-shot MAC over kPssMessage under the root key; unlike identity_mac there
            // is no start, update and finish sequence.
            code = mac_generate(protocol::key::kMacJob, protocol::mac_mode::kSingle,
                                kPssMessage.data(), static_cast<std::uint32_t>(kPssMessage.size()),
                                mac.data(), &mac_length);
        }
        std::copy_n(mac.begin(), 16, hash);
        result = map_job_code(code);
    }
    return record_result(Api_id::get_pss_hash, result);
}

Qiva_result get_status(Qiva_status* status) {
    const Core_state& state = core_state();
    // The busy check is skipped, so the status can be read while an operation runs.
    const Qiva_result result = guard(status != nullptr, false);
    if (result == QIVA_OK) {
        std::uint8_t flags = kStatusFlagBase;
        // This bit shows only that the mask differs from kDefaultDebugMask, not which bits differ.
        if (state.debug_mask != kDefaultDebugMask) {
            flags = static_cast<std::uint8_t>(flags | kStatusFlagDebugMaskChanged);
        }
        if (state.corrupted) {
            flags = static_cast<std::uint8_t>(flags | kStatusFlagCorrupted);
        }
        status->structure_version = kStatusStructureVersion;
        status->format = kStatusFormat;
        status->flags = flags;
        status->reserved = 0;
        status->container_attribute_1 = state.block.attribute_1;
        status->container_attribute_2 = state.block.attribute_2;
        status->container_attribute_3 = state.block.attribute_3;
        status->container_attribute_word = state.block.attribute_word;
    }
    return record_result(Api_id::get_status, result);
}

Qiva_result get_training_counter(std::uint16_t* counter) {
    const Qiva_result result = guard(counter != nullptr);
    if (result == QIVA_OK) {
        *counter = core_state().block.training_counter;
    }
    return record_result(Api_id::get_training_counter, result);
}

Qiva_result get_vin(std::uint8_t vin[17]) {
    const Qiva_result result = guard(vin != nullptr);
    if (result == QIVA_OK) {
        // Returns the VIN stored in the persistent block, not the one last passed to announce_vin.
        std::copy(core_state().block.vin.begin(), core_state().block.vin.end(), vin);
    }
    return record_result(Api_id::get_vin, result);
}

}  // namespace qiva::core
