/*
 * Turns a parsed key set into a sealed download container. resolve_entries supplies each entry's
 * wire bytes, and encode_entries lays them out as header-then-data records. build_container fills
 * the container header from the key set and encodes it. It then seals the records with
 * crypto::aes_gcm_encrypt under a key derived from the target's current root key, with the encoded
 * header bytes as additional authenticated data. The result is header, ciphertext and tag in that
 * order, the layout open_container splits again.
 */
#include "tools/qiva-dlc/container_builder.h"

#include <openssl/rand.h>

#include "tee/ta/crypto_profile.h"
#include "tools/qiva-dlc/dlc_error.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set_hash.h"

namespace qiva::dlc {
namespace {

namespace crypto = qiva::tee::crypto;

// Each record is a kEntryHeaderSize header encoded in place into space just grown for it, followed
// by the entry's wire data. An empty entry list yields an empty plaintext.
std::vector<std::uint8_t> encode_entries(const std::vector<Resolved_entry>& entries) {
    std::vector<std::uint8_t> plaintext;
    for (const Resolved_entry& entry : entries) {
        const std::size_t offset = plaintext.size();
        plaintext.resize(offset + kEntryHeaderSize);
        encode_entry_header(entry.header, plaintext.data() + offset, kEntryHeaderSize);
        plaintext.insert(plaintext.end(), entry.wire_data.begin(), entry.wire_data.end());
    }
    return plaintext;
}

}  // namespace

std::vector<std::uint8_t> container_key(const Root_key& root_key) {
    crypto::Bytes key;
    const crypto::Bytes params(kContainerKeyParams.begin(), kContainerKeyParams.end());
    if (crypto::derive_key(params, crypto::Bytes(root_key.begin(), root_key.end()), key) !=
        crypto::Derive_result::ok) {
        throw Dlc_error("container key derivation failed");
    }
    return key;
}

std::vector<std::uint8_t> build_container(const Key_set& key_set, const Root_key& root_key,
                                          const Nonce& nonce) {
    const std::vector<Resolved_entry> entries = resolve_entries(key_set, root_key);
    crypto::Bytes plaintext = encode_entries(entries);
    // The size is checked from the plaintext length before any hash or encryption work is done.
    const std::size_t size = kMinContainerSize + plaintext.size();
    if (size > kMaxContainerSize) {
        throw Dlc_error("container would be " + std::to_string(size) +
                        " bytes; the core accepts at most 4000");
    }

    Container_header header;
    header.nonce = nonce;
    header.counter = key_set.counter;
    header.vin = key_set.vin;
    header.attribute_1 = key_set.attributes[0];
    header.attribute_2 = key_set.attributes[1];
    header.attribute_3 = key_set.attributes[2];
    header.attribute_word = key_set.attribute_word;
    // For an erase set expected_hash keeps its default-initialized value and no hash is computed.
    if (!key_set.erase) {
        header.expected_hash = compute_key_set_hash(key_set, entries, root_key);
    }
    header.entry_count = static_cast<std::uint8_t>(entries.size());

    crypto::Bytes container(kHeaderSize);
    encode_header(header, container.data(), container.size());

    crypto::Bytes key = container_key(root_key);
    crypto::Bytes ciphertext;
    crypto::Bytes tag;
    const bool sealed = crypto::aes_gcm_encrypt(key, crypto::Bytes(nonce.begin(), nonce.end()),
                                                container, plaintext, ciphertext, tag);
    // Key and plaintext are wiped before the result is examined, so they are cleared on the
    // failure path too.
    crypto::cleanse(key);
    crypto::cleanse(plaintext);
    // The reader locates the tag by tag_offset of the total size, so a tag of any other length
    // would misplace the ciphertext boundary.
    if (!sealed || tag.size() != kTagSize) {
        throw Dlc_error("container encryption failed");
    }
    container.insert(container.end(), ciphertext.begin(), ciphertext.end());
    container.insert(container.end(), tag.begin(), tag.end());
    return container;
}

Nonce random_nonce() {
    Nonce nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        throw Dlc_error("random generator failed to deliver a nonce");
    }
    return nonce;
}

}  // namespace qiva::dlc
