/*
 * Keeps the RAM copy of the persistent block in step with the trusted application's copy and hands
 * stored items to applications. load_block and write_block move the whole encoded block.
 * initialise_module prepares the RAM state once and leaves the set corrupted until verification
 * clears it. Certificate, data and key reads share read_item and differ only in the api id, the
 * accepted genus and whether the root key counts as present; each read checks the busy and
 * corrupted flags and records its result.
 */
#include "core/key_store.h"

#include "core/busy_flag.h"
#include "core/core_events.h"
#include "core/core_state.h"
#include "core/result_bookkeeping.h"
#include "core/tee_commands.h"
#include "core/type_id_config.h"

namespace qiva::core {
namespace {

bool is_certificate_genus(std::uint8_t genus) {
    return genus == kGenusCertificate;
}
bool is_data_genus(std::uint8_t genus) {
    return genus == kGenusData;
}
bool is_key_genus(std::uint8_t genus) {
    // Key genera span 17 to 48 inclusive; a present item with genus 16 or 49 is refused by GetKey
    // with QIVA_ERROR_UNEXPECTED_GENUS.
    return genus >= 17 && genus <= 48;
}

struct Read_kind {
    Api_id api;
    bool (*genus_matches)(std::uint8_t genus);
    // The root key counts as present before any container stored it.
    bool root_always_present;
};

constexpr Read_kind kCertificateRead{Api_id::get_certificate, &is_certificate_genus, false};
constexpr Read_kind kDataRead{Api_id::get_data, &is_data_genus, false};
constexpr Read_kind kKeyRead{Api_id::get_key, &is_key_genus, true};

bool item_present(std::uint16_t type_id, bool root_always_present) {
    const Qiva_key_record* record = find_record(type_id);
    if (record == nullptr) {
        return false;
    }
    return record->version != 0 || (root_always_present && type_id == kRootTypeId);
}

Qiva_result read_present_item(const Read_kind& kind, std::uint16_t type_id, std::uint32_t* length,
                              std::uint8_t* buffer) {
    // The record is non-null here, because read_item calls this only after item_present found it.
    const Qiva_key_record* record = find_record(type_id);
    if (!kind.genus_matches(record->genus)) {
        *length = 0;
        return QIVA_ERROR_UNEXPECTED_GENUS;
    }
    // Checked after the genus, so a wrong-genus request reports the genus error even on a
    // corrupted set.
    if (core_state().corrupted) {
        *length = 0;
        return QIVA_ERROR_CORRUPTED_KEY_DATA;
    }
    const Job_code code =
        key_element_get(slot_of(type_id), protocol::element::kMaterial, buffer, length);
    if (code != kJobOk) {
        *length = 0;
    }
    return map_job_code(code);
}

Qiva_result read_item(const Read_kind& kind, std::uint16_t type_id, std::uint32_t* length,
                      std::uint8_t* buffer) {
    Qiva_result result = QIVA_OK;
    // With no length pointer there is nowhere to report a size; every other failure sets *length
    // to 0.
    if (length == nullptr) {
        result = QIVA_ERROR_GENERAL;
    } else if (!core_state().module_initialised || buffer == nullptr) {
        *length = 0;
        result = QIVA_ERROR_GENERAL;
    } else if (is_busy()) {
        *length = 0;
        result = QIVA_ERROR_BUSY;
    } else if (item_present(type_id, kind.root_always_present)) {
        result = read_present_item(kind, type_id, length, buffer);
    } else {
        // A request for an absent item raises the key-missing condition before failing.
        evaluate_condition(kKeyMissing, true);
        *length = 0;
        result = QIVA_ERROR_INVALID_TYPEID;
    }
    return record_result(kind.api, result);
}

}  // namespace

void load_block() {
    Core_state& state = core_state();
    // Marked failed first, so the status ends as Ok only after a complete read of exactly
    // kPersistentBlockSize bytes.
    state.block_status = kBlockStatusFailed;
    Persistent_block_bytes bytes{};
    std::uint32_t length = kPersistentBlockSize;
    if (block_read(bytes.data(), &length) == TEEC_SUCCESS && length == kPersistentBlockSize) {
        state.block = decode_block(bytes);
        state.block_status = kBlockStatusOk;
    } else {
        // A zeroed block would lose the root key's genus and make the key-set hash treat the
        // root key as data; the defaults are what a set without a stored block looks like.
        state.block = default_block();
    }
}

Qiva_result write_block() {
    Core_state& state = core_state();
    state.block_status = kBlockStatusFailed;
    const Persistent_block_bytes bytes = encode_block(state.block);
    if (block_write(bytes.data(), kPersistentBlockSize) == TEEC_SUCCESS) {
        state.block_status = kBlockStatusOk;
    }
    return state.block_status == kBlockStatusOk ? QIVA_OK : QIVA_ERROR_NVM_WRITE_FAILED;
}

void initialise_module() {
    Core_state& state = core_state();
    // Later calls return at once while the flag stays set.
    if (state.module_initialised) {
        return;
    }
    if (state.block_status != kBlockStatusOk) {
        state.block = default_block();
    }
    state.before_list.count = 0;
    state.after_list.count = 0;
    clear_busy();
    // The set starts corrupted; only a successful verify_key_set clears the flag.
    state.corrupted = true;
    state.notification_pending = false;
    // Forced even over a loaded block, so the root key's record always carries the genus
    // kGenusKey32.
    state.block.records[type_id_position(kRootTypeId)].genus = kGenusKey32;
    reset_ram_state(state);
    state.module_initialised = true;
}

const Qiva_key_record* find_record(std::uint16_t type_id) {
    // type_id_position gives an index at or past kTypeIdCount for an unconfigured id, and that
    // index maps to null here.
    const std::size_t position = type_id_position(type_id);
    return position < kTypeIdCount ? &core_state().block.records[position] : nullptr;
}

Qiva_result read_certificate(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer) {
    return read_item(kCertificateRead, type_id, length, buffer);
}

Qiva_result read_data(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer) {
    return read_item(kDataRead, type_id, length, buffer);
}

Qiva_result read_key(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer) {
    return read_item(kKeyRead, type_id, length, buffer);
}

Qiva_result read_meta_data(std::uint16_t type_id, Qiva_key_metadata* metadata) {
    Qiva_result result = QIVA_OK;
    const Qiva_key_record* record = find_record(type_id);
    if (metadata == nullptr || !core_state().module_initialised) {
        result = QIVA_ERROR_GENERAL;
    } else if (is_busy()) {
        result = QIVA_ERROR_BUSY;
    } else if (record == nullptr) {
        result = QIVA_ERROR_INVALID_TYPEID;
    } else {
        metadata->version = record->version;
        metadata->attributes = record->attributes;
        metadata->genus = record->genus;
    }
    return record_result(Api_id::get_meta_data, result);
}

Qiva_result type_id_ready(std::uint16_t type_id) {
    Qiva_result result = QIVA_OK;
    if (!core_state().module_initialised) {
        result = QIVA_ERROR_GENERAL;
    } else if (is_busy()) {
        result = QIVA_ERROR_BUSY;
    } else if (core_state().corrupted) {
        result = QIVA_ERROR_CORRUPTED_KEY_DATA;
    } else if (type_id != 0 && !item_present(type_id, true)) {
        evaluate_condition(kKeyMissing, true);
        result = QIVA_ERROR_INVALID_TYPEID;
    }
    return record_result(Api_id::is_type_id_ready, result);
}

}  // namespace qiva::core
