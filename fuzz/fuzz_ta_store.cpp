// The trusted application's store file as it is read back at start. Its checksum makes a
// damaged file easy to refuse, so most inputs get a valid header and checksum around fuzzed
// content (first byte odd); with the first byte even the rest is the whole file. Only
// Store_error may come back, and a state that loads must store and load again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tee/ta/crypto_profile.h"
#include "tee/ta/ta_store.h"

namespace {

namespace ta = qiva::tee::ta;
using Bytes = std::vector<std::uint8_t>;

void put_u32_le(Bytes& out, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8U * i)));
    }
}

Bytes wrap(const std::uint8_t* content, std::size_t size) {
    static constexpr char kMagic[8] = {'Q', 'I', 'V', 'A', 'T', 'A', 'S', 'T'};
    Bytes file(kMagic, kMagic + sizeof kMagic);
    put_u32_le(file, 1);
    put_u32_le(file, static_cast<std::uint32_t>(size));
    const Bytes digest = qiva::tee::crypto::sha256(content, size);
    file.insert(file.end(), digest.begin(), digest.end());
    file.insert(file.end(), content, content + size);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const Bytes file =
        (data[0] & 0x01U) != 0 ? wrap(data + 1, size - 1) : Bytes(data + 1, data + size);
    ta::Ta_state state;
    try {
        state = ta::decode_store_file(file, "fuzz");
    } catch (const ta::Store_error&) {
        return 0;
    }
    static_cast<void>(ta::decode_store_file(ta::encode_store_file(state), "fuzz"));
    return 0;
}
