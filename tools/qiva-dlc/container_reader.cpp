/*
 * Reverses container_builder. open_container checks the length bounds and the format version on
 * the plain header. It then authenticates and decrypts the entries with the container key from the
 * given root key, checks that the announced entry count exactly fills the plaintext, and copies
 * each entry's header and data out. describe renders an opened container as aligned text, showing
 * derive entries by their source type id and other entries as hex data.
 */
#include "tools/qiva-dlc/container_reader.h"

#include <algorithm>
#include <sstream>

#include "tee/ta/crypto_profile.h"
#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/dlc_error.h"
#include "tools/qiva-dlc/hex.h"

namespace qiva::dlc {
namespace {

namespace crypto = qiva::tee::crypto;

// Splits the container into header, ciphertext and tag. The first kHeaderSize bytes are the AAD,
// the ciphertext runs from kCiphertextOffset to the tag offset computed from the total size, and
// the tag is the rest. A tag mismatch gets its own message because a wrong root key shows up that
// way.
crypto::Bytes decrypt_entries(const std::vector<std::uint8_t>& container,
                              const Container_header& header, const Root_key& root_key) {
    const auto begin = container.begin();
    const auto ciphertext_end = begin + static_cast<long>(tag_offset(container.size()));
    const crypto::Bytes aad(begin, begin + static_cast<long>(kHeaderSize));
    const crypto::Bytes ciphertext(begin + static_cast<long>(kCiphertextOffset), ciphertext_end);
    const crypto::Bytes tag(ciphertext_end, container.end());

    crypto::Bytes key = container_key(root_key);
    crypto::Bytes plaintext;
    const crypto::Gcm_result result =
        crypto::aes_gcm_decrypt(key, crypto::Bytes(header.nonce.begin(), header.nonce.end()), aad,
                                ciphertext, tag, plaintext);
    // The key is wiped before the result is examined, so both error paths below also clear it.
    crypto::cleanse(key);
    if (result == crypto::Gcm_result::tag_mismatch) {
        throw Dlc_error("authentication tag does not verify (wrong root key or damaged container)");
    }
    if (result != crypto::Gcm_result::ok) {
        throw Dlc_error("container decryption failed");
    }
    return plaintext;
}

// Bytes 0x20 through 0x7E count as printable; a single byte outside that range makes the whole VIN
// print as hex.
std::string printable_vin(const std::array<std::uint8_t, kVinSize>& vin) {
    const bool printable =
        std::all_of(vin.begin(), vin.end(), [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
    if (printable) {
        return std::string(vin.begin(), vin.end());
    }
    return "hex " + to_hex(vin.data(), vin.size());
}

// One byte as two lower-case hex digits with a 0x prefix, e.g. 128 gives "0x80".
std::string hex_byte(std::uint8_t value) {
    return "0x" + to_hex(&value, 1);
}

}  // namespace

Opened_container open_container(const std::vector<std::uint8_t>& container,
                                const Root_key& root_key) {
    if (container.size() < kMinContainerSize) {
        throw Dlc_error("container is " + std::to_string(container.size()) +
                        " bytes, shorter than the minimum of 70");
    }
    if (container.size() > kMaxContainerSize) {
        throw Dlc_error("container is " + std::to_string(container.size()) +
                        " bytes, longer than the maximum of 4000");
    }
    Opened_container opened;
    opened.size = container.size();
    // The version is checked before decryption, so a container of another format is reported as
    // such rather than as a tag failure.
    decode_header(container.data(), container.size(), &opened.header);
    if (opened.header.version != kFormatVersion) {
        throw Dlc_error("unsupported container format version " +
                        std::to_string(opened.header.version));
    }
    const crypto::Bytes plaintext = decrypt_entries(container, opened.header, root_key);
    // The loop below uses decode_entry and next_entry_offset without checking their results. It
    // relies on this check that entry_count entries cover the plaintext exactly.
    if (!entries_fill_plaintext(plaintext.data(), plaintext.size(), opened.header.entry_count)) {
        throw Dlc_error("malformed container: " + std::to_string(opened.header.entry_count) +
                        " entries do not fill its " + std::to_string(plaintext.size()) +
                        " bytes of entries");
    }
    std::size_t offset = 0;
    for (std::size_t i = 0; i < opened.header.entry_count; ++i) {
        Entry_view view;
        decode_entry(plaintext.data(), plaintext.size(), offset, &view);
        // The data is copied out because view.data points into plaintext, which is destroyed when
        // this function returns.
        opened.entries.push_back({view.header, {view.data, view.data + view.header.data_length}});
        offset = next_entry_offset(view);
    }
    return opened;
}

std::string describe(const Opened_container& container) {
    const Container_header& h = container.header;
    std::ostringstream out;
    // "tag valid" is fixed text. It holds for containers produced by open_container, which throws
    // before returning when the tag does not verify.
    out << "size            " << container.size << " bytes\n"
        << "format version  " << static_cast<int>(h.version) << "\n"
        << "kind            " << (is_erase(h) ? "erase" : "key set") << "\n"
        << "nonce           " << to_hex(h.nonce.data(), h.nonce.size()) << "\n"
        << "counter         " << h.counter << "\n"
        << "vin             " << printable_vin(h.vin) << "\n"
        << "attributes      " << static_cast<int>(h.attribute_1) << " "
        << static_cast<int>(h.attribute_2) << " " << static_cast<int>(h.attribute_3) << "\n"
        << "attribute word  " << h.attribute_word << "\n"
        << "expected hash   " << to_hex(h.expected_hash.data(), h.expected_hash.size()) << "\n"
        << "tag             valid\n"
        << "entries         " << static_cast<int>(h.entry_count) << "\n";
    for (const Opened_entry& entry : container.entries) {
        const Entry_header& e = entry.header;
        out << "  type id " << e.type_id << " version " << e.version << " genus "
            << static_cast<int>(e.genus) << " attributes " << hex_byte(e.attributes);
        std::uint16_t source = 0;
        // A temporary Entry_view is rebuilt over the copied data so derive_source can read the
        // source type id. When that fails, the entry is shown with its length and hex data
        // instead.
        Entry_view view;
        view.header = e;
        view.data = entry.data.data();
        if (is_derive(e) && derive_source(view, &source)) {
            out << " derive from " << source << "\n";
        } else {
            out << " length " << e.data_length << " data " << to_hex(entry.data) << "\n";
        }
    }
    return out.str();
}

}  // namespace qiva::dlc
