/*
 * Runs end-to-end checks against a live simulator host and the core library. SetUp points the
 * client library at the host socket, starts the host and then calls qiva_init. TearDown and the
 * restart helpers always deinitialise the core before stopping the host. Containers come from
 * running the built qiva-dlc tool, while the expected results are computed separately with the dlc
 * library (load_key_set, resolve_entries, compute_key_set_hash). expect_applied then compares
 * every public getter against those results. Generated key sets and root keys are written into the
 * fixture's dir_.
 */
#include "tests/e2e/e2e_fixture.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/qiva_api.h"
#include "core/type_id_config.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::e2e {

using dlc::Resolved_entry;

std::string vector_path(const std::string& name) {
    return std::string(QIVA_DLC_VECTOR_DIR) + "/" + name;
}

// A file that cannot be opened gives an empty vector, because both iterators are then at end of
// stream.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// mkdtemp fills in the XXXXXX of the array in place; if it fails, the store lives under fallback_
// instead.
Store_dir::Store_dir() {
    char pattern[] = "/dev/shm/qiva-e2e-store-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
        path_ = pattern;
    } else {
        path_ = fallback_.file("store");
    }
}

Store_dir::~Store_dir() {
    // rfind(prefix, 0) == 0 is a prefix test, so only the /dev/shm directory made above is
    // removed, and removal errors are ignored.
    if (path_.rfind("/dev/shm/", 0) == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

void E2e_fixture::SetUp() {
    ::setenv("QIVA_PLATFORM_TEE_SOCKET", socket_path().c_str(), 1);
    ASSERT_TRUE(host_.start()) << host_.output();
    qiva_init();
}

void E2e_fixture::TearDown() {
    // The core goes down first so that its session is closed while the host still answers.
    qiva_deinit();
    host_.stop();
}

std::vector<std::uint8_t> E2e_fixture::build_with_tool(const std::string& keyset,
                                                       const std::string& root) {
    const std::string output = dir_.file("container.bin");
    const testing::Run_result result =
        testing::run_program({testing::built_program("tools/qiva-dlc/qiva-dlc"), "build",
                              "--root-key", root, "--keyset", keyset, "-o", output});
    // The exit code check does not stop the test, so a failed build goes on with whatever the
    // output file holds, which is empty if it was never written.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return read_file(output);
}

namespace {

// data_file paths become absolute under the vector directory, because the copy is written into
// dir_ and would otherwise name files that are not there.
nlohmann::json reference_key_set(int counter) {
    nlohmann::json key_set = nlohmann::json::parse(read_file(vector_path("keyset_full.json")));
    key_set["counter"] = counter;
    for (auto& entry : key_set["entries"]) {
        if (entry.contains("data_file")) {
            entry["data_file"] = vector_path(entry["data_file"].get<std::string>());
        }
    }
    return key_set;
}

// Each hex digit is XORed with 5, so '0' becomes '5', 'a' (10) becomes 'f' (15) and '7' becomes
// '2'. Every digit changes, the length stays the same, and the output is lower case.
std::string flipped_hex(const std::string& hex) {
    static const char digits[] = "0123456789abcdef";
    std::string flipped = hex;
    for (char& digit : flipped) {
        const std::size_t value =
            static_cast<std::size_t>(std::find(digits, digits + 16, std::tolower(digit)) - digits);
        digit = digits[(value ^ 0x5U) & 0xFU];
    }
    return flipped;
}

}  // namespace

std::string E2e_fixture::full_key_set_with_counter(int counter) {
    const std::string path = dir_.file("keyset_" + std::to_string(counter) + ".json");
    std::ofstream(path) << reference_key_set(counter).dump();
    return path;
}

// Every entry except the root key gets a new version and, where inline data is given, different
// data; data_file and derive_from entries keep their sources.
std::string E2e_fixture::renewed_key_set(int counter) {
    nlohmann::json key_set = reference_key_set(counter);
    for (auto& entry : key_set["entries"]) {
        if (entry["type_id"].get<int>() == core::kRootTypeId) {
            continue;
        }
        // v % 0xFFFF + 1 maps 1 to 2 and 0xFFFF to 1, so the version always changes and stays
        // within 1..65535.
        entry["version"] = entry["version"].get<int>() % 0xFFFF + 1;
        if (entry.contains("data")) {
            entry["data"] = flipped_hex(entry["data"].get<std::string>());
        }
    }
    const std::string path = dir_.file("renewed_" + std::to_string(counter) + ".json");
    std::ofstream(path) << key_set.dump();
    return path;
}

// Computes what a container built from these files must leave behind, without building or applying
// one.
Applied_key_set E2e_fixture::expected(const std::string& keyset, const std::string& root) {
    Applied_key_set applied;
    applied.key_set = dlc::load_key_set(keyset);
    const dlc::Root_key root_key = dlc::read_root_key(root);
    applied.entries = dlc::resolve_entries(applied.key_set, root_key);
    applied.hash = dlc::compute_key_set_hash(applied.key_set, applied.entries, root_key);
    return applied;
}

// Writes the applied root entry's material as raw bytes, so that the next container can be built
// against the root key the core now holds.
std::string E2e_fixture::new_root_key_file(const Applied_key_set& applied) {
    const std::string path = dir_.file("new_root.bin");
    const auto root =
        std::find_if(applied.entries.begin(), applied.entries.end(),
                     [](const auto& e) { return e.header.type_id == core::kRootTypeId; });
    EXPECT_NE(root, applied.entries.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(root->material.data()),
               static_cast<std::streamsize>(root->material.size()));
    return path;
}

Qiva_result E2e_fixture::apply(const std::vector<std::uint8_t>& container) {
    return lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size()));
}

// Restarts the core only, keeping the host and its persisted store.
void E2e_fixture::restart_core() {
    qiva_deinit();
    qiva_init();
}

void E2e_fixture::restart_host_and_core() {
    qiva_deinit();
    host_.stop();
    ASSERT_TRUE(host_.start()) << host_.output();
    qiva_init();
}

// The expected key list runs in kTypeIdTable order with four bytes per entry, the type id and
// version both big-endian: type 3 at version 1 gives 00 03 00 01.
void E2e_fixture::expect_applied(const Applied_key_set& applied) {
    std::vector<std::uint8_t> expected_list;
    for (const std::uint16_t type_id : core::kTypeIdTable) {
        const auto entry = std::find_if(applied.entries.begin(), applied.entries.end(),
                                        [&](const auto& e) { return e.header.type_id == type_id; });
        ASSERT_NE(entry, applied.entries.end()) << type_id;
        for (const std::uint16_t value : {type_id, entry->header.version}) {
            expected_list.push_back(static_cast<std::uint8_t>(value >> 8));
            expected_list.push_back(static_cast<std::uint8_t>(value & 0xFF));
        }
    }
    // length goes in as the buffer size and comes back as the number of bytes written.
    std::vector<std::uint8_t> list(256);
    auto length = static_cast<std::uint32_t>(list.size());
    ASSERT_EQ(lib_.GetKeyList(&length, list.data()), QIVA_OK);
    list.resize(length);
    EXPECT_EQ(list, expected_list);

    // The same 256-byte buffer is reused, and a fully applied set must report no missing keys.
    length = static_cast<std::uint32_t>(list.size());
    EXPECT_EQ(lib_.GetMissingKeyList(&length, list.data()), QIVA_OK);
    EXPECT_EQ(length, 0u);

    std::uint16_t counter = 0;
    EXPECT_EQ(lib_.GetTrainingCounter(&counter), QIVA_OK);
    EXPECT_EQ(counter, applied.key_set.counter);

    std::array<std::uint8_t, 17> vin{};
    EXPECT_EQ(lib_.GetVIN(vin.data()), QIVA_OK);
    EXPECT_EQ(vin, applied.key_set.vin);

    Qiva_status status{};
    EXPECT_EQ(lib_.GetStatus(&status), QIVA_OK);
    EXPECT_EQ(status.structure_version, 1);
    EXPECT_EQ(status.format, 0x30);
    // 0x80 alone means the set was verified and no debug bits are set.
    EXPECT_EQ(status.flags, 0x80) << "verified key set, debug mask untouched";
    EXPECT_EQ(status.container_attribute_1, applied.key_set.attributes[0]);
    EXPECT_EQ(status.container_attribute_2, applied.key_set.attributes[1]);
    EXPECT_EQ(status.container_attribute_3, applied.key_set.attributes[2]);
    EXPECT_EQ(status.container_attribute_word, applied.key_set.attribute_word);

    dlc::Key_set_hash hash{};
    EXPECT_EQ(lib_.GetVerificationHash(hash.data()), QIVA_OK);
    EXPECT_EQ(hash, applied.hash);
    EXPECT_EQ(lib_.CheckVerificationHash(applied.hash.data()), QIVA_OK);

    expect_items_readable(applied);
}

// Chooses the getter by genus (certificate, data, otherwise key) and compares the returned bytes
// with the material the builder resolved.
void E2e_fixture::expect_items_readable(const Applied_key_set& applied) {
    for (const Resolved_entry& entry : applied.entries) {
        const std::uint16_t type_id = entry.header.type_id;
        Qiva_key_metadata metadata{};
        EXPECT_EQ(lib_.GetMetaData(type_id, &metadata), QIVA_OK) << type_id;
        EXPECT_EQ(metadata.version, entry.header.version) << type_id;
        EXPECT_EQ(metadata.attributes, entry.header.attributes) << type_id;
        EXPECT_EQ(metadata.genus, entry.header.genus) << type_id;

        std::vector<std::uint8_t> item(kItemCapacity);
        std::uint32_t length = kItemCapacity;
        Qiva_result result = QIVA_ERROR_GENERAL;
        if (entry.header.genus == kGenusCertificate) {
            result = lib_.GetCertificate(type_id, &length, item.data());
        } else if (entry.header.genus == kGenusData) {
            result = lib_.GetData(type_id, &length, item.data());
        } else {
            result = lib_.GetKey(type_id, &length, item.data());
        }
        EXPECT_EQ(result, QIVA_OK) << type_id;
        item.resize(length);
        // Derived keys must come out of the trusted application exactly as the builder
        // computed them, or the announced hash could never have matched.
        EXPECT_EQ(item, entry.material) << type_id;
    }
}

}  // namespace qiva::e2e
