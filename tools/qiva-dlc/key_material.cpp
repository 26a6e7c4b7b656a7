/*
 * Computes what each key-set entry contributes to a container. resolve_entries walks the entries
 * in order, keeping a map from type id to the material that type id will hold, seeded with the
 * current root key under kRootTypeId. A derive entry looks up its source in that map and runs
 * derive; a carried entry uses its own data. Each result is recorded so later entries can derive
 * from it, and a root key entry, which key-set parsing puts first, replaces the seed before others
 * derive from it.
 */
#include "tools/qiva-dlc/key_material.h"

#include <map>

#include "core/type_id_config.h"
#include "tee/ta/crypto_profile.h"
#include "tools/qiva-dlc/dlc_error.h"

namespace qiva::dlc {
namespace {

namespace crypto = qiva::tee::crypto;

std::vector<std::uint8_t> derive(const Key_set_entry& entry,
                                 const std::vector<std::uint8_t>& source_material) {
    Derivation_params params;
    if (!derivation_params(entry.type_id, entry.version, entry.genus, &params)) {
        throw Dlc_error("type id " + std::to_string(entry.type_id) + ": genus " +
                        std::to_string(entry.genus) + " cannot be derived");
    }
    // Only the first params.length bytes of the params buffer are the derivation input.
    const crypto::Bytes param_bytes(params.bytes.begin(),
                                    params.bytes.begin() + static_cast<long>(params.length));
    crypto::Bytes key;
    if (crypto::derive_key(param_bytes, source_material, key) != crypto::Derive_result::ok) {
        throw Dlc_error("type id " + std::to_string(entry.type_id) + ": key derivation failed");
    }
    return key;
}

}  // namespace

std::vector<Resolved_entry> resolve_entries(const Key_set& key_set, const Root_key& root_key) {
    std::map<std::uint16_t, std::vector<std::uint8_t>> material_by_type_id;
    material_by_type_id[core::kRootTypeId].assign(root_key.begin(), root_key.end());

    std::vector<Resolved_entry> resolved;
    resolved.reserve(key_set.entries.size());
    for (const Key_set_entry& entry : key_set.entries) {
        Resolved_entry out;
        out.header.type_id = entry.type_id;
        out.header.version = entry.version;
        out.header.genus = entry.genus;
        out.header.attributes = entry.attributes;
        if (entry.derive_from) {
            const auto source = material_by_type_id.find(*entry.derive_from);
            if (source == material_by_type_id.end()) {
                throw Dlc_error("type id " + std::to_string(entry.type_id) + ": derive_from " +
                                std::to_string(*entry.derive_from) + " has no key material yet");
            }
            out.material = derive(entry, source->second);
            // The wire data of a derive entry is just the source type id, high byte first: source
            // 0x0102 becomes {0x01, 0x02}.
            out.wire_data = {static_cast<std::uint8_t>(*entry.derive_from >> 8),
                             static_cast<std::uint8_t>(*entry.derive_from & 0xFF)};
        } else {
            out.material = entry.data;
            out.wire_data = entry.data;
        }
        // data_length is 16 bits wide, so longer data could not be described in the entry header.
        if (out.wire_data.size() > 0xFFFF) {
            throw Dlc_error("type id " + std::to_string(entry.type_id) + ": data too long");
        }
        out.header.data_length = static_cast<std::uint16_t>(out.wire_data.size());
        material_by_type_id[entry.type_id] = out.material;
        resolved.push_back(std::move(out));
    }
    return resolved;
}

}  // namespace qiva::dlc
