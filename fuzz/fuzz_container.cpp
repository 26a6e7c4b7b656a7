// Download containers through the real core and the simulated trusted application.
//
// The first input byte picks the form of the rest:
//   0  the container bytes as received (almost all of them end at the tag check);
//   1  header fields (after the version byte) and plaintext entries, sealed under the real
//      container key, so that the structure walk and the store phase see arbitrary entries;
//   2  as 1, with the entry count of the header set to the entries that lie in the plaintext,
//      so that the fuzzer need not find it.
// Sealed containers also go through the container tool's reader, which walks the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dlc_format.h"
#include "core/qiva_api.h"
#include "fuzz/core_harness.h"
#include "tee/ta/crypto_profile.h"
#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/container_reader.h"
#include "tools/qiva-dlc/dlc_error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace dlc = qiva::dlc;

constexpr std::size_t kHeaderFieldsSize = dlc::kHeaderSize - 1;  // all but the version byte
constexpr std::size_t kMaxPlaintext = dlc::kMaxContainerSize - dlc::kMinContainerSize;

std::uint8_t count_entries(const std::uint8_t* plaintext, std::size_t length) {
    std::size_t offset = 0;
    std::size_t count = 0;
    dlc::Entry_view entry;
    while (count < dlc::kMaxEntries && dlc::decode_entry(plaintext, length, offset, &entry)) {
        offset = dlc::next_entry_offset(entry);
        ++count;
    }
    return static_cast<std::uint8_t>(count);
}

Bytes seal(const dlc::Root_key& root_key, Bytes head, const Bytes& plaintext) {
    dlc::Container_header header;
    dlc::decode_header(head.data(), head.size(), &header);
    const Bytes iv(header.nonce.begin(), header.nonce.end());
    Bytes ciphertext;
    Bytes tag;
    if (!qiva::tee::crypto::aes_gcm_encrypt(dlc::container_key(root_key), iv, head, plaintext,
                                            ciphertext, tag)) {
        __builtin_trap();
    }
    Bytes container = std::move(head);
    container.insert(container.end(), ciphertext.begin(), ciphertext.end());
    container.insert(container.end(), tag.begin(), tag.end());
    return container;
}

void open_with_tool(const Bytes& container, const dlc::Root_key& root_key) {
    try {
        const dlc::Opened_container opened = dlc::open_container(container, root_key);
        static_cast<void>(dlc::describe(opened));
    } catch (const dlc::Dlc_error&) {
    }
}

Qiva_result apply(const Bytes& container) {
    return libQIVA_HandleDlc(container.data(), static_cast<std::uint32_t>(container.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    qiva::fuzz::Core_harness& harness = qiva::fuzz::Core_harness::instance();
    const std::uint8_t form = static_cast<std::uint8_t>(data[0] % 3);
    ++data;
    --size;
    if (form == 0) {
        // An exact-size copy, so that a read past the given length is caught.
        const Bytes container(data, data + size);
        static_cast<void>(libQIVA_HandleDlc(container.empty() ? nullptr : container.data(),
                                            static_cast<std::uint32_t>(container.size())));
        if (qiva_isCriticalTaskRunning() != 0) {
            __builtin_trap();
        }
        return 0;
    }
    if (size < kHeaderFieldsSize) {
        return 0;
    }
    Bytes head(dlc::kHeaderSize);
    head[dlc::kVersionOffset] = dlc::kFormatVersion;
    std::copy_n(data, kHeaderFieldsSize, head.begin() + 1);
    const Bytes plaintext(
        data + kHeaderFieldsSize,
        data + kHeaderFieldsSize + std::min(size - kHeaderFieldsSize, kMaxPlaintext));
    if (form == 2) {
        head[dlc::kEntryCountOffset] = count_entries(plaintext.data(), plaintext.size());
    }
    const Bytes container = seal(harness.root_key(), std::move(head), plaintext);
    open_with_tool(container, harness.root_key());

    const Qiva_result result = apply(container);
    if (qiva_isCriticalTaskRunning() != 0) {
        __builtin_trap();  // every way out of container processing must clear the busy flag
    }
    if (result == QIVA_OK || result == QIVA_ERROR_DLC_MISSING_KEY) {
        // The container is in the store now, and may have brought another root key.
        harness.reset_store();
    } else {
        harness.reload_core();
    }
    return 0;
}
