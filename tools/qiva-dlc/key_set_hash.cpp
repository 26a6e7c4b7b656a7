/*
 * Computes the key-set hash a container announces. It starts from an HMAC-SHA256 of the container
 * header fields under the fixed data-MAC key, then XORs in one MAC per item the target will hold,
 * visiting type ids in the configured table order. Items whose genus passes is_hash_key_genus are
 * MACed with their own material as the key over their record fields; all other items are MACed
 * with the data-MAC key over their bytes. Because the items are combined by XOR, each item's
 * contribution is the same whatever order it is added in.
 */
#include "tools/qiva-dlc/key_set_hash.h"

#include <algorithm>

#include "core/lib_qiva.h"
#include "core/type_id_config.h"
#include "tee/ta/crypto_profile.h"
#include "tools/qiva-dlc/dlc_error.h"

namespace qiva::dlc {
namespace {

namespace crypto = qiva::tee::crypto;

// Built once as Bytes so every MAC call can pass it without converting the array again.
const crypto::Bytes kDataMacKey(kHashDataMacKey.begin(), kHashDataMacKey.end());

// Only the first kHashSize bytes of the MAC are folded into `hash`; a failed MAC or one shorter
// than that throws instead of leaving `hash` half updated.
void xor_mac(const crypto::Bytes& key, const crypto::Bytes& message, Key_set_hash& hash) {
    crypto::Bytes mac;
    if (!crypto::hmac_sha256(key, message, mac) || mac.size() < kHashSize) {
        throw Dlc_error("HMAC-SHA256 failed");
    }
    for (std::size_t i = 0; i < kHashSize; ++i) {
        hash[i] = static_cast<std::uint8_t>(hash[i] ^ mac[i]);
    }
}

// For a key item the secret is the key itself and the MACed message is its record, so the hash
// covers the key and its type id, version, genus and attributes without the key bytes ever being
// MAC input.
void add_item(const Entry_header& record, const std::vector<std::uint8_t>& material,
              Key_set_hash& hash) {
    if (is_hash_key_genus(record.genus)) {
        const Hash_key_message message =
            hash_key_message(record.type_id, record.version, record.genus, record.attributes);
        xor_mac(material, crypto::Bytes(message.begin(), message.end()), hash);
    } else {
        xor_mac(kDataMacKey, material, hash);
    }
}

}  // namespace

Key_set_hash compute_key_set_hash(const Key_set& key_set,
                                  const std::vector<Resolved_entry>& entries,
                                  const Root_key& root_key) {
    // The header MAC is the starting value of the hash, so an item set with no entries still
    // hashes to something that depends on the counter, VIN and attributes.
    const Hash_header_message header =
        hash_header_message(key_set.counter, key_set.vin.data(), key_set.attributes[0],
                            key_set.attributes[1], key_set.attributes[2], key_set.attribute_word);
    crypto::Bytes header_mac;
    if (!crypto::hmac_sha256(kDataMacKey, crypto::Bytes(header.begin(), header.end()),
                             header_mac) ||
        header_mac.size() < kHashSize) {
        throw Dlc_error("HMAC-SHA256 failed");
    }
    Key_set_hash hash{};
    std::copy_n(header_mac.begin(), kHashSize, hash.begin());

    // Linear search per table type id; if `entries` held the same type id twice only the first one
    // would count, and entries whose type id is not in the table never count.
    for (const std::uint16_t type_id : core::kTypeIdTable) {
        const auto entry = std::find_if(entries.begin(), entries.end(), [type_id](const auto& e) {
            return e.header.type_id == type_id;
        });
        if (entry != entries.end()) {
            add_item(entry->header, entry->material, hash);
        } else if (type_id == core::kRootTypeId) {
            // Only type id and genus are set here; the other record fields stay as Entry_header
            // leaves them.
            Entry_header kept_root;
            kept_root.type_id = core::kRootTypeId;
            kept_root.genus = kGenusKey32;
            add_item(kept_root, std::vector<std::uint8_t>(root_key.begin(), root_key.end()), hash);
        }
    }
    return hash;
}

Key_set_hash expected_key_set_hash(const Key_set& key_set, const Root_key& root_key) {
    // Resolves derive entries against the same root key that the kept-root case uses.
    return compute_key_set_hash(key_set, resolve_entries(key_set, root_key), root_key);
}

}  // namespace qiva::dlc
