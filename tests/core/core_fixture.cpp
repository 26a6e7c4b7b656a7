/*
 * Builds the state each core test starts from and the containers those tests feed to the core. The
 * constructor fixes a root key and wraps an in-process trusted application, stored under a fresh
 * temporary directory, in a scripted backend. It then resets the process-wide core and only after
 * that installs the backend through a scoped guard; the destructor undoes these steps in reverse.
 * The helpers make key sets, seal containers with AES-GCM under a key derived from the root key,
 * open them again and call the core's entry points. record_events gathers core callbacks into
 * events.
 */
#include "tests/core/core_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/core_state.h"
#include "tee/in_process_backend.h"
#include "tee/ta/crypto_profile.h"
#include "tools/qiva-dlc/container_builder.h"

namespace qiva::core::testing {
namespace {

// Deterministic filler, so rebuilding a key set gives the same item bytes. Byte i is (type_id*7 +
// version*13 + i*31) mod 256. For example, type 12 version 1 gives 97 at i=0 and 128 at i=1.
Bytes pattern(std::uint16_t type_id, std::uint16_t version, std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>((type_id * 7U + version * 13U + i * 31U) & 0xFFU);
    }
    return data;
}

}  // namespace

Storage_dir::Storage_dir() {
    // /dev/shm is preferred when it exists because it is RAM-backed; /tmp is the fallback.
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern_path = base + "/qiva-core-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so the string's own buffer becomes the
    // directory name. On failure the constructor throws and no fixture is built.
    if (::mkdtemp(pattern_path.data()) == nullptr) {
        throw std::runtime_error("cannot create a storage directory under " + base);
    }
    path_ = pattern_path;
}

Storage_dir::~Storage_dir() {
    // The error_code overload keeps remove_all from throwing out of the destructor when removal
    // fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Core_fixture::Core_fixture() {
    // Byte i of the root key is 0xA0 + i (0xA0, 0xA1, ...). It is fixed so tests can compute MACs
    // and hashes with the same key the trusted application holds.
    for (std::size_t i = 0; i < root_key_.size(); ++i) {
        root_key_[i] = static_cast<std::uint8_t>(0xA0U + i);
    }
    // The trusted application keeps its files under <dir>/ta and gets its own copy of the root
    // key. Its file-system steps run through the probe, whose shared ownership lets store() keep
    // reaching it.
    auto backend = std::make_unique<Scripted_backend>(tee::make_in_process_backend(
        dir_.path() + "/ta", std::vector<std::uint8_t>(root_key_.begin(), root_key_.end()),
        qiva::testing::probing_files(store_probe_)));
    // The raw pointer is taken before the unique_ptr is moved into the guard. The guard owns the
    // backend from then on, and tee() reads through this pointer.
    backend_ = backend.get();
    // Start every test from a process that has not touched the core yet.
    qiva_deinit();
    // The flag is cleared directly as well, so every test begins with a core that counts as never
    // initialised.
    core_state().module_initialised = false;
    qiva_block_critical_tasks(0);
    qiva_clear_event_callback();
    qiva_set_key_state_callback(nullptr, nullptr);
    // The core is reset first and this test's backend is installed last.
    guard_ = std::make_unique<tee::Scoped_backend>(std::move(backend));
}

Core_fixture::~Core_fixture() {
    // Callbacks are cleared here because record_events registers this object as the callback
    // context. The guard is released only after the core is shut down.
    qiva_deinit();
    qiva_clear_event_callback();
    qiva_set_key_state_callback(nullptr, nullptr);
    qiva_block_critical_tasks(0);
    guard_.reset();
}

dlc::Key_set_entry Core_fixture::carried(std::uint16_t type_id, std::uint16_t version,
                                         std::uint8_t genus, std::size_t size) {
    // Carries size pattern bytes; attributes and derive source keep their defaults.
    dlc::Key_set_entry entry;
    entry.type_id = type_id;
    entry.version = version;
    entry.genus = genus;
    entry.data = pattern(type_id, version, size);
    return entry;
}

dlc::Key_set_entry Core_fixture::derived(std::uint16_t type_id, std::uint16_t version,
                                         std::uint8_t genus, std::uint16_t source) {
    // Has no data of its own: the derive attribute and derive_from name the type id it is derived
    // from.
    dlc::Key_set_entry entry;
    entry.type_id = type_id;
    entry.version = version;
    entry.genus = genus;
    entry.attributes = dlc::kDeriveAttribute;
    entry.derive_from = source;
    return entry;
}

dlc::Key_set Core_fixture::full_key_set(std::uint16_t counter) const {
    dlc::Key_set set;
    // Every set carries the fixture's VIN, so each container built here names the same vehicle.
    std::copy_n(kVin, dlc::kVinSize, set.vin.begin());
    set.counter = counter;
    set.attributes = {1, 2, 3};
    set.attribute_word = 0x1234;
    // Type id 1 is the root-key entry. Its pattern data is replaced by the current root key, so
    // the set carries the key the container is sealed with.
    dlc::Key_set_entry root = carried(1, 1, kGenusKey32, 32);
    root.data.assign(root_key_.begin(), root_key_.end());
    // 3, 10 and 11 derive from root-key entry 1; 14 derives from carried key 13, and 256 from
    // carried key 255.
    set.entries = {
        root,
        derived(3, 1, kGenusKey16, 1),
        derived(10, 1, kGenusKey32, 1),
        derived(11, 1, kGenusEllipticKey, 1),
        carried(12, 1, kGenusKey16, 16),
        carried(13, 1, kGenusKey32, 32),
        derived(14, 1, kGenusKey16, 13),
        carried(15, 1, kGenusCertificate, 120),
        carried(99, 1, kGenusData, 20),
        carried(255, 1, kGenusKey32, 32),
        derived(256, 1, kGenusEllipticKey, 255),
        carried(600, 1, kGenusCertificate, 200),
        carried(601, 1, kGenusData, 1),
    };
    // These 15 type ids bring the total to 28. Genera rotate by index: 750 is a 16-byte key, 751 a
    // 32-byte key, 752 a 40-byte certificate and 756 has 40 bytes of data, then 757 starts the
    // cycle again.
    const std::uint16_t rest[] = {750, 751, 752, 756, 757, 758, 759, 760,
                                  761, 762, 763, 764, 767, 768, 769};
    const std::uint8_t genera[] = {kGenusKey16, kGenusKey32, kGenusCertificate, kGenusData};
    for (std::size_t i = 0; i < std::size(rest); ++i) {
        const std::uint8_t genus = genera[i % std::size(genera)];
        const std::size_t size = genus == kGenusKey16 ? 16 : genus == kGenusKey32 ? 32 : 40;
        set.entries.push_back(carried(rest[i], 1, genus, size));
    }
    return set;
}

Bytes Core_fixture::build(const dlc::Key_set& key_set) const {
    return build(key_set, root_key_);
}

// Seals under a root key other than the fixture's own.
Bytes Core_fixture::build(const dlc::Key_set& key_set, const dlc::Root_key& current_root) const {
    dlc::Nonce nonce{};
    // The nonce is 0x5A throughout except byte 0, which is the counter's low byte. Counters 1 and
    // 2 therefore get different nonces, while counters 1 and 257 share one.
    nonce.fill(0x5A);
    nonce[0] = static_cast<std::uint8_t>(key_set.counter & 0xFFU);
    return dlc::build_container(key_set, current_root, nonce);
}

dlc::Container_header Core_fixture::header(std::uint16_t counter, std::uint8_t entry_count) const {
    dlc::Container_header result;
    // Every hand-made header uses the fixed nonce 0x33. expected_hash and the other unset fields
    // keep their defaults.
    result.nonce.fill(0x33);
    result.counter = counter;
    std::copy_n(kVin, dlc::kVinSize, result.vin.begin());
    result.attribute_word = 0x1234;
    result.entry_count = entry_count;
    return result;
}

Bytes Core_fixture::seal(const dlc::Container_header& container_header,
                         const Bytes& plaintext) const {
    // The encoded header is both the start of the container and the AES-GCM additional data, so
    // changing any header byte breaks the tag.
    Bytes head(dlc::kHeaderSize);
    dlc::encode_header(container_header, head.data(), head.size());
    const Bytes key = dlc::container_key(root_key_);
    const Bytes iv(container_header.nonce.begin(), container_header.nonce.end());
    Bytes ciphertext;
    Bytes tag;
    // EXPECT_TRUE records a failure but lets the method go on and return a container.
    EXPECT_TRUE(tee::crypto::aes_gcm_encrypt(key, iv, head, plaintext, ciphertext, tag));
    // Layout: header, ciphertext, tag.
    Bytes container = head;
    container.insert(container.end(), ciphertext.begin(), ciphertext.end());
    container.insert(container.end(), tag.begin(), tag.end());
    return container;
}

Bytes Core_fixture::entry(std::uint16_t type_id, std::uint16_t version, std::uint8_t genus,
                          std::uint8_t attributes, const Bytes& data) {
    dlc::Entry_header entry_header;
    entry_header.type_id = type_id;
    entry_header.version = version;
    entry_header.genus = genus;
    entry_header.attributes = attributes;
    // data_length is cut to 16 bits.
    entry_header.data_length = static_cast<std::uint16_t>(data.size());
    Bytes bytes(dlc::kEntryHeaderSize);
    dlc::encode_entry_header(entry_header, bytes.data(), bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

Bytes Core_fixture::plaintext_of(const Bytes& container) const {
    dlc::Container_header container_header;
    EXPECT_TRUE(dlc::decode_header(container.data(), container.size(), &container_header));
    // Splits the container the way seal lays it out: header, ciphertext, then a tag of kTagSize
    // bytes at the end.
    const Bytes head(container.begin(), container.begin() + dlc::kHeaderSize);
    const Bytes ciphertext(container.begin() + dlc::kHeaderSize, container.end() - dlc::kTagSize);
    const Bytes tag(container.end() - dlc::kTagSize, container.end());
    const Bytes iv(container_header.nonce.begin(), container_header.nonce.end());
    Bytes plaintext;
    EXPECT_EQ(tee::crypto::aes_gcm_decrypt(dlc::container_key(root_key_), iv, head, ciphertext, tag,
                                           plaintext),
              tee::crypto::Gcm_result::ok);
    return plaintext;
}

Bytes Core_fixture::with_expected_hash(const Bytes& container, std::uint8_t first_byte_xor) const {
    dlc::Container_header container_header;
    EXPECT_TRUE(dlc::decode_header(container.data(), container.size(), &container_header));
    // Only the first byte is XORed, and 0 leaves the hash unchanged. Decrypting and sealing again
    // gives a tag that matches the altered header, so the container still authenticates.
    container_header.expected_hash[0] =
        static_cast<std::uint8_t>(container_header.expected_hash[0] ^ first_byte_xor);
    return seal(container_header, plaintext_of(container));
}

Qiva_result Core_fixture::apply(const Bytes& container) {
    return libQIVA_HandleDlc(container.data(), static_cast<std::uint32_t>(container.size()));
}

Bytes Core_fixture::read_key(std::uint16_t type_id) {
    // 4096-byte scratch buffer. length goes in as its capacity and comes back as the item size,
    // which trims the result.
    Bytes buffer(4096);
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    if (libQIVA_GetKey(type_id, &length, buffer.data()) != QIVA_OK) {
        // Any result other than QIVA_OK gives an empty vector.
        return {};
    }
    buffer.resize(length);
    return buffer;
}

void Core_fixture::record_events() {
    // Events recorded earlier are dropped.
    events.clear();
    qiva_set_event_callback(this, &Core_fixture::on_event);
}

void Core_fixture::on_event(void* context, std::uint32_t event_id, std::uint8_t status) {
    // Static trampoline: the context is the fixture registered in record_events.
    static_cast<Core_fixture*>(context)->events.push_back(Event{event_id, status});
}

}  // namespace qiva::core::testing
