/*
 * Computes the key-set hash by running MAC jobs in the trusted application. The MAC key element is
 * loaded either with the fixed data key or with an item's own material, a single-mode MAC is taken
 * over a message, and each MAC is XORed into a running sum. The header MAC starts the sum, and
 * each configured position then adds its MAC in kTypeIdTable order. verify_key_set holds the busy
 * flag throughout and sets the corrupted flag that the key store's reads check.
 */
#include "core/key_set_hash.h"

#include <algorithm>

#include "core/busy_flag.h"
#include "core/constant_time.h"
#include "core/core_events.h"
#include "core/core_state.h"
#include "core/result_bookkeeping.h"
#include "core/tee_commands.h"
#include "core/type_id_config.h"

namespace qiva::core {
namespace {

// Largest item the trusted application keeps in element 1.
constexpr std::uint32_t kMaxItemSize = 4096;

using Mac = std::array<std::uint8_t, dlc::kMacSize>;

Job_code mac_over(const std::uint8_t* message, std::uint32_t length, Mac& mac) {
    mac.fill(0);
    std::uint32_t mac_length = dlc::kMacSize;
    return mac_generate(protocol::key::kMacJob, protocol::mac_mode::kSingle, message, length,
                        mac.data(), &mac_length);
}

// XORs over the hash length only, so MAC bytes past kHashSize are ignored; because XOR is
// order-independent, the sum does not depend on the order the items arrive in.
void xor_into(Key_set_hash& hash, const Mac& mac) {
    for (std::size_t i = 0; i < hash.size(); ++i) {
        hash[i] = static_cast<std::uint8_t>(hash[i] ^ mac[i]);
    }
}

// Keys the MAC job with the fixed one-byte key used for the header and for data items.
Job_code use_data_mac_key() {
    Job_code code = key_element_set(protocol::key::kMacKey, protocol::element::kMaterial,
                                    dlc::kHashDataMacKey.data(),
                                    static_cast<std::uint32_t>(dlc::kHashDataMacKey.size()));
    if (code == kJobOk) {
        code = key_set_valid(protocol::key::kMacKey);
    }
    return code;
}

Job_code header_mac(Mac& mac) {
    const Qiva_persistent_block& block = core_state().block;
    const dlc::Hash_header_message message =
        dlc::hash_header_message(block.training_counter, block.vin.data(), block.attribute_1,
                                 block.attribute_2, block.attribute_3, block.attribute_word);
    Job_code code = use_data_mac_key();
    if (code == kJobOk) {
        code = mac_over(message.data(), static_cast<std::uint32_t>(message.size()), mac);
    }
    return code;
}

// A key is MACed over its record, keyed with its own material.
Job_code key_item_mac(std::uint16_t type_id, const Qiva_key_record& record,
                      const dlc::Entry_view* root_override, Mac& mac) {
    // The override applies only to the root key; every other type id uses its stored record and
    // slot material even when an override is given.
    const bool overridden = root_override != nullptr && type_id == kRootTypeId;
    dlc::Hash_key_message message{};
    Job_code code = kJobOk;
    if (overridden) {
        const dlc::Entry_header& entry = root_override->header;
        message = dlc::hash_key_message(type_id, entry.version, entry.genus, entry.attributes);
        code = key_element_set(protocol::key::kMacKey, protocol::element::kMaterial,
                               root_override->data, entry.data_length);
    } else {
        message = dlc::hash_key_message(type_id, record.version, record.genus, record.attributes);
        code = key_element_copy(slot_of(type_id), protocol::element::kMaterial,
                                protocol::key::kMacKey, protocol::element::kMaterial);
    }
    if (code == kJobOk) {
        code = key_set_valid(protocol::key::kMacKey);
    }
    if (code == kJobOk) {
        code = mac_over(message.data(), static_cast<std::uint32_t>(message.size()), mac);
    }
    return code;
}

// Certificates and data are MACed over their stored bytes.
Job_code data_item_mac(std::uint16_t type_id, Mac& mac) {
    // length goes in as the 4096-byte capacity and comes back as the stored size, so only the
    // item's own bytes are MACed.
    std::array<std::uint8_t, kMaxItemSize> item{};
    std::uint32_t length = kMaxItemSize;
    Job_code code = use_data_mac_key();
    if (code == kJobOk) {
        code =
            key_element_get(slot_of(type_id), protocol::element::kMaterial, item.data(), &length);
    }
    if (code == kJobOk) {
        code = mac_over(item.data(), length, mac);
    }
    return code;
}

}  // namespace

Qiva_result compute_key_set_hash(const dlc::Entry_view* root_override, Key_set_hash& hash) {
    // Cleared up front, so every failing path leaves an all-zero hash; the sum is copied out only
    // after every job succeeded.
    hash.fill(0);
    Key_set_hash sum{};
    Mac mac{};
    Job_code code = header_mac(mac);
    if (code == kJobOk) {
        std::copy_n(mac.begin(), sum.size(), sum.begin());
    }
    const Qiva_persistent_block& block = core_state().block;
    // Stops at the first failed job: a hash with an item left out must not pass as valid.
    for (std::size_t p = 0; p < kTypeIdCount && code == kJobOk; ++p) {
        const std::uint16_t type_id = kTypeIdTable[p];
        const Qiva_key_record& record = block.records[p];
        // Positions no container filled have version 0 and are skipped, except the root key, which
        // always takes part even before any container stored it.
        if (record.version == 0 && type_id != kRootTypeId) {
            continue;
        }
        code = dlc::is_hash_key_genus(record.genus)
                   ? key_item_mac(type_id, record, root_override, mac)
                   : data_item_mac(type_id, mac);
        // A failed job's MAC is XORed too, but the loop then stops and the sum is never copied
        // into hash.
        xor_into(sum, mac);
    }
    if (code == kJobOk) {
        hash = sum;
    }
    return map_job_code(code);
}

Qiva_result verify_key_set_hash(const std::uint8_t expected[kHashSize],
                                const dlc::Entry_view* root_override) {
    Core_state& state = core_state();
    // Stored before the computation, so the last checked hash is updated even when a MAC job
    // fails.
    std::copy_n(expected, kHashSize, state.last_checked_hash.begin());
    Key_set_hash hash{};
    Qiva_result result = compute_key_set_hash(root_override, hash);
    // The comparison runs only after a successful computation, so a job error keeps its own code
    // instead of turning into a mismatch.
    if (result == QIVA_OK && !equal_in_constant_time(hash.data(), expected, hash.size())) {
        result = QIVA_ERROR_DLC_VERIFICATION_MISMATCH;
    }
    return result;
}

Qiva_result verify_key_set() {
    Core_state& state = core_state();
    if (!state.module_initialised) {
        return QIVA_ERROR_GENERAL;
    }
    // The busy flag stays set for the whole verification, so reads and the hash query answer busy
    // meanwhile; every path below reaches clear_busy.
    if (!try_set_busy()) {
        return QIVA_ERROR_BUSY;
    }
    Qiva_result result = QIVA_OK;
    // A training counter of 0 means no container was ever applied, so there is no stored hash to
    // check against.
    if (state.block.training_counter != 0) {
        evaluate_condition(kNeverTrained, false);
        const Key_set_hash stored = state.block.verification_hash;
        result = verify_key_set_hash(stored.data(), nullptr);
        // Any failure, including a failed MAC job, marks the set corrupted, which makes item reads
        // and the type-id readiness check answer corrupted.
        state.corrupted = result != QIVA_OK;
        evaluate_condition(kVerificationFailed, result != QIVA_OK);
    } else {
        // The corrupted flag keeps its value: a set that never received a container stays
        // unusable.
        evaluate_condition(kNeverTrained, true);
    }
    clear_busy();
    return result;
}

Qiva_result get_verification_hash(std::uint8_t hash[kHashSize]) {
    Qiva_result result = QIVA_OK;
    if (hash == nullptr || !core_state().module_initialised) {
        result = QIVA_ERROR_GENERAL;
    } else if (is_busy()) {
        result = QIVA_ERROR_BUSY;
    } else {
        Key_set_hash computed{};
        result = compute_key_set_hash(nullptr, computed);
        // Copied even on failure; computed is all zero then, so the caller receives zeros together
        // with the error.
        std::copy(computed.begin(), computed.end(), hash);
    }
    return record_result(Api_id::get_verification_hash, result);
}

}  // namespace qiva::core
