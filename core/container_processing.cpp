/*
 * Applies a download container to the key store. process_container checks the input, takes the
 * busy flag and decodes the header. process_checked then either returns early for a container
 * already applied, or derives the container key, decrypts and authenticates, rejects an older
 * counter and checks the entry layout before store_phase writes the entries. Keys are stored or
 * derived in slots of the trusted application, while metadata, counter, VIN and hash go into the
 * persistent block of the shared core state, which is written and persisted at the end. Every
 * phase shares one Container_work, and its plaintext is wiped before the busy flag is released.
 */
#include "core/container_processing.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/busy_flag.h"
#include "core/constant_time.h"
#include "core/core_events.h"
#include "core/core_state.h"
#include "core/dlc_format.h"
#include "core/key_set_hash.h"
#include "core/key_storage_persist.h"
#include "core/key_store.h"
#include "core/notifier_lists.h"
#include "core/tee_commands.h"
#include "core/type_id_config.h"

namespace qiva::core {
namespace {

constexpr std::size_t kPlaintextCapacity = dlc::kMaxContainerSize;

// State handed through all phases of one call; it lives on the stack of process_container, which
// wipes the plaintext before it returns.
struct Container_work {
    const std::uint8_t* container = nullptr;
    std::uint32_t length = 0;
    dlc::Container_header header{};
    std::array<std::uint8_t, kPlaintextCapacity> plaintext{};
    std::size_t plaintext_length = 0;
    bool force = false;
    bool erase = false;
    // Per type-id position, true while a configured type id has not appeared in the container;
    // every position starts true except for an erase container, and what stays true is reported as
    // a missing key.
    std::array<bool, kTypeIdCount> missing{};
    // Per type-id position, true once an entry was stored in this call or the root entry was
    // deferred, so later derive entries from that source are not skipped.
    std::array<bool, kTypeIdCount> provided{};
    // The root entry, held back until after the key set has been verified.
    std::optional<dlc::Entry_view> root_entry;
};

// Skipped entries and calls that end early leave key bytes in the plaintext; they must not
// outlive the call in released stack memory. The volatile access keeps the stores.
void wipe(std::array<std::uint8_t, kPlaintextCapacity>& plaintext) {
    volatile std::uint8_t* bytes = plaintext.data();
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
        bytes[i] = 0;
    }
}

Qiva_result check_input(const std::uint8_t* container, std::uint32_t length) {
    // The checks run in this order: a too long container reports the configuration limit first,
    // and the version byte is read only after the length has reached the minimum.
    if (container == nullptr || !core_state().module_initialised) {
        return QIVA_ERROR_GENERAL;
    }
    if (length > dlc::kMaxContainerSize) {
        return QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL;
    }
    if (length < dlc::kMinContainerSize) {
        return QIVA_ERROR_DLC_MALFORMATTED;
    }
    if (container[dlc::kVersionOffset] != dlc::kFormatVersion) {
        return QIVA_ERROR_DLC_UNSUPPORTED_VERSION;
    }
    return QIVA_OK;
}

// A container equal to the one applied last needs no work, as long as the key set verified.
bool already_applied(const dlc::Container_header& header, Qiva_result& result) {
    const Core_state& state = core_state();
    const Qiva_persistent_block& block = state.block;
    // Only counter and VIN are compared, and a container matching both is not decrypted again; its
    // expected hash alone decides the result. While the state is corrupted, every container is
    // processed in full.
    if (state.corrupted || block.training_counter != header.counter || block.vin != header.vin) {
        return false;
    }
    result = equal_in_constant_time(block.verification_hash, header.expected_hash)
                 ? QIVA_OK
                 : QIVA_ERROR_DLC_VERIFICATION_MISMATCH;
    return true;
}

// The container key is derived from the root key inside the trusted application.
Qiva_result prepare_container_key(const dlc::Container_header& header) {
    // The header's nonce goes into the container key slot first. Each later step runs only while
    // all steps before it succeeded, and the first failing job code is the one mapped.
    Job_code code =
        key_element_set(protocol::key::kContainerKey, protocol::element::kNonce,
                        header.nonce.data(), static_cast<std::uint32_t>(header.nonce.size()));
    if (code == kJobOk) {
        code = key_set_valid(protocol::key::kContainerKey);
    }
    if (code != kJobOk) {
        return map_job_code(code);
    }
    if (!type_id_configured(kRootTypeId)) {
        return QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED;
    }
    code = key_element_copy(slot_of(kRootTypeId), protocol::element::kMaterial,
                            protocol::key::kSymmetricDerivationKey,
                            protocol::element::kDeriveMaterial);
    if (code == kJobOk) {
        code = key_element_set(protocol::key::kSymmetricDerivationKey,
                               protocol::element::kDeriveParams, dlc::kContainerKeyParams.data(),
                               static_cast<std::uint32_t>(dlc::kContainerKeyParams.size()));
    }
    if (code == kJobOk) {
        code = key_set_valid(protocol::key::kSymmetricDerivationKey);
    }
    if (code == kJobOk) {
        code = key_derive(protocol::key::kSymmetricDerivationKey, protocol::key::kContainerKey);
    }
    if (code == kJobOk) {
        code = key_set_valid(protocol::key::kContainerKey);
    }
    return map_job_code(code);
}

Qiva_result decrypt(Container_work& work) {
    // The header bytes at the start are authenticated as associated data, the ciphertext begins at
    // kCiphertextOffset, and the tag sits at an offset computed from the total length.
    const std::size_t tag_offset = dlc::tag_offset(work.length);
    Decrypt_request request;
    request.job_id = protocol::key::kDecryptJob;
    request.mode = protocol::decrypt_mode::kSingle;
    request.ciphertext = work.container + dlc::kCiphertextOffset;
    request.ciphertext_length = static_cast<std::uint32_t>(work.plaintext_length);
    request.associated_data = work.container;
    request.associated_data_length = static_cast<std::uint32_t>(dlc::kHeaderSize);
    request.tag = work.container + tag_offset;
    request.tag_length = static_cast<std::uint32_t>(dlc::kTagSize);
    std::uint32_t plaintext_length = static_cast<std::uint32_t>(work.plaintext.size());
    // Starts non-zero, so only a verify result of 0 from the trusted application counts as
    // authentic.
    std::uint32_t verify_result = 1;
    const Job_code code =
        authenticated_decrypt(request, work.plaintext.data(), &plaintext_length, &verify_result);
    if (code != kJobOk) {
        return map_job_code(code);
    }
    return verify_result == 0 ? QIVA_OK : QIVA_ERROR_DLC_INVALID_MAC;
}

// The announced entries must fill the plaintext exactly. Each entry header and its data must
// lie inside the plaintext before any of it is read, and a derive entry must carry its
// source type id; otherwise the walk would read beyond the decrypted bytes.
Qiva_result check_structure(const Container_work& work) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < work.header.entry_count; ++i) {
        dlc::Entry_view entry;
        std::uint16_t source = 0;
        if (!dlc::decode_entry(work.plaintext.data(), work.plaintext_length, offset, &entry)) {
            return QIVA_ERROR_DLC_MALFORMATTED;
        }
        if (dlc::is_derive(entry.header) && !dlc::derive_source(entry, &source)) {
            return QIVA_ERROR_DLC_MALFORMATTED;
        }
        offset = dlc::next_entry_offset(entry);
    }
    // Example: if two entries end at offset 40 in a 48-byte plaintext, the 8 trailing bytes make
    // the container malformatted.
    return offset == work.plaintext_length ? QIVA_OK : QIVA_ERROR_DLC_MALFORMATTED;
}

Job_code derive_entry(const dlc::Entry_view& entry, const dlc::Derivation_params& params,
                      const dlc::Entry_view* root_entry) {
    const dlc::Entry_header& header = entry.header;
    // The structure check has made sure the source type id is there.
    std::uint16_t source = 0;
    static_cast<void>(dlc::derive_source(entry, &source));
    const std::uint32_t key = params.derivation_key;
    // The parameters come from store_entry's lookup by type id, version and genus. The derive
    // material comes either from the new root entry or from the source slot.
    Job_code code = key_element_set(key, protocol::element::kDeriveParams, params.bytes.data(),
                                    static_cast<std::uint32_t>(params.length));
    if (code == kJobOk) {
        // The root key of the container is only stored at the end; keys derived from it
        // take its new material directly.
        if (root_entry != nullptr && root_entry->header.data_length != 0 && source == kRootTypeId) {
            code = key_element_set(key, protocol::element::kDeriveMaterial, root_entry->data,
                                   root_entry->header.data_length);
        } else {
            code = key_element_copy(slot_of(source), protocol::element::kMaterial, key,
                                    protocol::element::kDeriveMaterial);
        }
    }
    if (code == kJobOk) {
        code = key_set_valid(key);
    }
    if (code == kJobOk) {
        code = key_derive(key, slot_of(header.type_id));
    }
    if (code == kJobOk) {
        code = key_set_valid(slot_of(header.type_id));
    }
    return code;
}

Job_code store_carried_entry(Container_work& work, const dlc::Entry_view& entry) {
    const std::uint32_t slot = slot_of(entry.header.type_id);
    Job_code code =
        key_element_set(slot, protocol::element::kMaterial, entry.data, entry.header.data_length);
    if (code == kJobOk) {
        code = key_set_valid(slot);
    }
    // Key bytes do not stay in the daemon once the trusted application has them.
    std::uint8_t* data = work.plaintext.data() + entry.offset + dlc::kEntryHeaderSize;
    // Zeroed whether or not the store succeeded; check_structure has made sure this range lies
    // inside the plaintext.
    std::fill_n(data, entry.header.data_length, std::uint8_t{0});
    return code;
}

Qiva_result store_entry(Container_work& work, const dlc::Entry_view& entry,
                        const dlc::Entry_view* root_entry) {
    const dlc::Entry_header& header = entry.header;
    // Listeners for the type id are told before its key changes, even when the store then fails.
    notify_before(header.type_id);
    Job_code code = kJobOk;
    if (dlc::is_derive(header)) {
        dlc::Derivation_params params;
        // A derive entry with no parameters for its type id, version and genus is refused only
        // here, because check_structure does not look the parameters up.
        if (!dlc::derivation_params(header.type_id, header.version, header.genus, &params)) {
            return QIVA_ERROR_DLC_MALFORMATTED;
        }
        code = derive_entry(entry, params, root_entry);
    } else {
        code = store_carried_entry(work, entry);
    }
    if (code != kJobOk) {
        return map_job_code(code);
    }
    // Only the RAM copy of the record changes here; store_phase writes the block after all entries
    // and the verification.
    Qiva_key_record& record = core_state().block.records[type_id_position(header.type_id)];
    record.genus = header.genus;
    record.version = header.version;
    record.attributes = header.attributes;
    return QIVA_OK;
}

bool skip_unchanged(const Container_work& work, std::size_t position,
                    const dlc::Entry_view& entry) {
    bool source_provided = false;
    std::uint16_t source = 0;
    if (dlc::is_derive(entry.header) && dlc::derive_source(entry, &source)) {
        const std::size_t source_position = type_id_position(source);
        // A source written earlier in this call forces the derived key to be redone even when its
        // version is unchanged.
        source_provided = source_position < kTypeIdCount && work.provided[source_position];
    }
    // Example: record version 3, entry version 3, same VIN and attribute word, state not corrupted
    // and source not provided gives a skip. Force, erase or a new version prevents it.
    return !source_provided && !work.force && !work.erase &&
           core_state().block.records[position].version == entry.header.version;
}

Qiva_result store_entries(Container_work& work) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < work.header.entry_count; ++i) {
        dlc::Entry_view entry;
        // The result is left unchecked because check_structure has already walked the same entries
        // successfully.
        dlc::decode_entry(work.plaintext.data(), work.plaintext_length, offset, &entry);
        offset = dlc::next_entry_offset(entry);
        const std::size_t position = type_id_position(entry.header.type_id);
        // A type id outside the table ends the walk, and entries stored before it stay in their
        // slots.
        if (position >= kTypeIdCount) {
            return QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED;
        }
        // Cleared before the skip test, so an unchanged entry still counts as present.
        work.missing[position] = false;
        if (skip_unchanged(work, position, entry)) {
            continue;
        }
        if (entry.header.type_id == kRootTypeId) {
            // Stored last, after the set verified with it.
            work.root_entry = entry;
            work.provided[position] = true;
            continue;
        }
        // An erase container stores none of its entries here; only a root entry with data is
        // stored, later, by store_phase.
        if (work.erase) {
            continue;
        }
        const Qiva_result result =
            store_entry(work, entry, work.root_entry ? &*work.root_entry : nullptr);
        if (result != QIVA_OK) {
            return result;
        }
        work.provided[position] = true;
    }
    return QIVA_OK;
}

bool clear_missing_records(const Container_work& work) {
    bool something_missing = false;
    // Every type id the container did not name loses its version; the root record keeps its genus
    // and attributes, and the others lose theirs too.
    for (std::size_t p = 0; p < kTypeIdCount; ++p) {
        if (!work.missing[p]) {
            continue;
        }
        Qiva_key_record& record = core_state().block.records[p];
        record.version = 0;
        if (kTypeIdTable[p] != kRootTypeId) {
            record.attributes = 0;
            record.genus = 0;
        }
        something_missing = true;
    }
    return something_missing;
}

void apply_erase() {
    Core_state& state = core_state();
    Qiva_persistent_block& block = state.block;
    // With the counter and VIN reset and the state marked corrupted, already_applied cannot match
    // the next container, and every entry of that container is forced.
    block.training_counter = 0;
    block.vin = unset_vin();
    for (std::size_t p = 0; p < kTypeIdCount; ++p) {
        if (kTypeIdTable[p] != kRootTypeId) {
            block.records[p] = Qiva_key_record{};
        }
    }
    block.attribute_1 = 0xFF;
    block.attribute_2 = 0xFF;
    block.attribute_3 = 0xFF;
    block.attribute_word = 0xFFFF;
    evaluate_condition(kNeverTrained, true);
    state.corrupted = true;
}

Qiva_result adopt_and_verify(const Container_work& work) {
    Core_state& state = core_state();
    Qiva_persistent_block& block = state.block;
    // The header values are adopted before verification and stay in RAM when it fails; store_phase
    // then returns before writing the block.
    block.training_counter = work.header.counter;
    block.vin = work.header.vin;
    block.attribute_1 = work.header.attribute_1;
    block.attribute_2 = work.header.attribute_2;
    block.attribute_3 = work.header.attribute_3;
    block.attribute_word = work.header.attribute_word;
    // Gets the deferred root entry, if any, because the root slot still holds the old material at
    // this point.
    const Qiva_result result = verify_key_set_hash(work.header.expected_hash.data(),
                                                   work.root_entry ? &*work.root_entry : nullptr);
    // Only a mismatch marks the state corrupted and raises the condition; other errors return with
    // the flags as they were.
    if (result == QIVA_ERROR_DLC_VERIFICATION_MISMATCH) {
        state.corrupted = true;
        evaluate_condition(kVerificationFailed, true);
    }
    if (result != QIVA_OK) {
        return result;
    }
    block.verification_hash = work.header.expected_hash;
    evaluate_condition(kNeverTrained, false);
    state.corrupted = false;
    evaluate_condition(kVerificationFailed, false);
    return QIVA_OK;
}

Qiva_result persist_key_storage() {
    // Polls the status with no pause until it leaves busy; any other failure becomes the persist
    // error.
    request_key_storage_persist();
    Qiva_result status = key_storage_persist_status();
    while (status == QIVA_ERROR_BUSY) {
        status = key_storage_persist_status();
    }
    return status == QIVA_OK ? QIVA_OK : QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED;
}

Qiva_result store_phase(Container_work& work) {
    Core_state& state = core_state();
    notify_before(0);
    const Qiva_persistent_block& block = state.block;
    // Example: a container for another VIN or attribute word stores every entry whatever its
    // version; for the same target, only a corrupted state forces that.
    const bool same_target =
        block.vin == work.header.vin && block.attribute_word == work.header.attribute_word;
    work.force = same_target ? state.corrupted : true;
    work.erase = dlc::is_erase(work.header);
    // For an erase container, no type id counts as missing.
    work.missing.fill(!work.erase);
    work.provided.fill(false);

    Qiva_result result = store_entries(work);
    if (result != QIVA_OK) {
        return result;
    }
    const bool something_missing = clear_missing_records(work);
    if (work.erase) {
        apply_erase();
    } else {
        result = adopt_and_verify(work);
    }
    if (result == QIVA_OK && work.root_entry && work.root_entry->header.data_length != 0) {
        // The root is stored only after verification or an erase has succeeded, and only when its
        // entry carries data.
        result = store_entry(work, *work.root_entry, nullptr);
    }
    if (result != QIVA_OK) {
        return result;
    }
    // Both writes always run; a failed key-storage persist is reported in preference to a failed
    // block write.
    const Qiva_result write_result = write_block();
    result = persist_key_storage();
    if (result == QIVA_OK) {
        result = write_result;
    }
    if (result == QIVA_OK) {
        // Reached only when everything was written; missing keys are still returned as an error,
        // although the container has been applied.
        evaluate_condition(kKeyMissing, something_missing);
        result = something_missing ? QIVA_ERROR_DLC_MISSING_KEY : QIVA_OK;
    }
    return result;
}

Qiva_result process_checked(Container_work& work) {
    Qiva_result result = QIVA_OK;
    if (already_applied(work.header, result)) {
        return result;
    }
    result = prepare_container_key(work.header);
    if (result == QIVA_OK) {
        result = decrypt(work);
    }
    // The counter is checked only after authentication, so an older container is rejected only
    // once it has decrypted.
    if (result == QIVA_OK && core_state().block.training_counter > work.header.counter) {
        result = QIVA_ERROR_DLC_DEPRECATED;
    }
    if (result == QIVA_OK) {
        result = check_structure(work);
    }
    if (result == QIVA_OK) {
        result = store_phase(work);
        // Set whenever the store phase ran, even when it failed part way.
        core_state().notification_pending = true;
    }
    return result;
}

}  // namespace

Qiva_result process_container(const std::uint8_t* container, std::uint32_t length) {
    // Input errors return before the busy flag is touched.
    Qiva_result result = check_input(container, length);
    if (result != QIVA_OK) {
        return result;
    }
    if (!try_set_busy()) {
        return QIVA_ERROR_BUSY;
    }
    Container_work work;
    work.container = container;
    work.length = length;
    work.plaintext_length = dlc::ciphertext_length(length);
    dlc::decode_header(container, length, &work.header);
    result = process_checked(work);
    // No return lies between taking the busy flag and this line, so every call that took it also
    // wipes the plaintext and clears the flag.
    wipe(work.plaintext);
    clear_busy();
    return result;
}

}  // namespace qiva::core
