// A complete key set travels the whole way: qiva-dlc builds the container, the core applies it
// through the TEE client library against a qiva-tee-sim process, and everything the key set
// promises can be read back, also after restarts of the core and of the host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/lib_qiva.h"
#include "core/qiva_api.h"
#include "core/type_id_config.h"
#include "tests/e2e/tee_host.h"
#include "tests/support/child_process.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::e2e {
namespace {

using dlc::Key_set;
using dlc::Resolved_entry;

constexpr std::uint32_t kItemCapacity = 4096;

std::string vector_path(const std::string& name) {
    return std::string(QIVA_DLC_VECTOR_DIR) + "/" + name;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The host's key store. It syncs every change to disk, which on a busy build machine can cost
// seconds per container; memory-backed storage keeps the test fast and tests the same code.
class Store_dir {
public:
    Store_dir() {
        char pattern[] = "/dev/shm/qiva-e2e-store-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            path_ = pattern;
        } else {
            path_ = fallback_.file("store");
        }
    }
    ~Store_dir() {
        if (path_.rfind("/dev/shm/", 0) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    Store_dir(const Store_dir&) = delete;
    Store_dir& operator=(const Store_dir&) = delete;
    // The host creates the folder itself, so hand it one level below.
    std::string path() const { return path_ + "/store"; }

private:
    testing::Temp_dir fallback_;
    std::string path_;
};

// What the core must report once a key set is applied.
struct Applied_key_set {
    Key_set key_set;
    std::vector<Resolved_entry> entries;
    dlc::Key_set_hash hash{};
};

class Dlc_e2e_test : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QIVA_PLATFORM_TEE_SOCKET", socket_path().c_str(), 1);
        ASSERT_TRUE(host_.start()) << host_.output();
        qiva_init();
    }

    void TearDown() override {
        qiva_deinit();
        host_.stop();
    }

    std::string socket_path() const { return dir_.file("tee.sock"); }

    // Runs qiva-dlc build and returns the container it wrote.
    std::vector<std::uint8_t> build_with_tool(const std::string& keyset, const std::string& root) {
        const std::string output = dir_.file("container.bin");
        const testing::Run_result result =
            testing::run_program({testing::built_program("tools/qiva-dlc/qiva-dlc"), "build",
                                  "--root-key", root, "--keyset", keyset, "-o", output});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return read_file(output);
    }

    // The full reference key set with another counter, as a key-set file of the test.
    std::string full_key_set_with_counter(int counter) {
        nlohmann::json key_set = nlohmann::json::parse(read_file(vector_path("keyset_full.json")));
        key_set["counter"] = counter;
        for (auto& entry : key_set["entries"]) {
            if (entry.contains("data_file")) {
                entry["data_file"] = vector_path(entry["data_file"].get<std::string>());
            }
        }
        const std::string path = dir_.file("keyset_" + std::to_string(counter) + ".json");
        std::ofstream(path) << key_set.dump();
        return path;
    }

    static Applied_key_set expected(const std::string& keyset, const std::string& root) {
        Applied_key_set applied;
        applied.key_set = dlc::load_key_set(keyset);
        const dlc::Root_key root_key = dlc::read_root_key(root);
        applied.entries = dlc::resolve_entries(applied.key_set, root_key);
        applied.hash = dlc::compute_key_set_hash(applied.key_set, applied.entries, root_key);
        return applied;
    }

    // The new root key the reference key set carries as type id 1, as a root-key file.
    std::string new_root_key_file(const Applied_key_set& applied) {
        const std::string path = dir_.file("new_root.bin");
        const auto& root = applied.entries.front();
        EXPECT_EQ(root.header.type_id, core::kRootTypeId);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(root.material.data()),
                   static_cast<std::streamsize>(root.material.size()));
        return path;
    }

    void restart_core() {
        qiva_deinit();
        qiva_init();
    }

    void restart_host_and_core() {
        qiva_deinit();
        host_.stop();
        ASSERT_TRUE(host_.start()) << host_.output();
        qiva_init();
    }

    void expect_applied(const Applied_key_set& applied);
    void expect_items_readable(const Applied_key_set& applied);

    testing::Temp_dir dir_;
    Store_dir store_;
    Tee_host host_{dir_.file("tee.sock"), store_.path(), vector_path("root_key.bin")};
    Lib_qiva lib_;
};

void Dlc_e2e_test::expect_applied(const Applied_key_set& applied) {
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
    std::vector<std::uint8_t> list(256);
    auto length = static_cast<std::uint32_t>(list.size());
    ASSERT_EQ(lib_.GetKeyList(&length, list.data()), QIVA_OK);
    list.resize(length);
    EXPECT_EQ(list, expected_list);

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

void Dlc_e2e_test::expect_items_readable(const Applied_key_set& applied) {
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

TEST_F(Dlc_e2e_test, FullKeySetIsAppliedAndSurvivesRestarts) {
    const Applied_key_set applied =
        expected(vector_path("keyset_full.json"), vector_path("root_key.bin"));
    ASSERT_EQ(applied.entries.size(), core::kTypeIdCount);
    const std::vector<std::uint8_t> container =
        build_with_tool(vector_path("keyset_full.json"), vector_path("root_key.bin"));

    ASSERT_EQ(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);
    expect_applied(applied);

    restart_core();
    expect_applied(applied);

    restart_host_and_core();
    expect_applied(applied);
    // The persisted counter, VIN and hash recognise the container as already applied.
    EXPECT_EQ(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);
}

TEST_F(Dlc_e2e_test, NextContainerNeedsTheNewRootKey) {
    const Applied_key_set first =
        expected(vector_path("keyset_full.json"), vector_path("root_key.bin"));
    std::vector<std::uint8_t> container =
        build_with_tool(vector_path("keyset_full.json"), vector_path("root_key.bin"));
    ASSERT_EQ(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);
    const std::string new_root = new_root_key_file(first);

    container = build_with_tool(full_key_set_with_counter(43), vector_path("root_key.bin"));
    EXPECT_EQ(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_ERROR_DLC_INVALID_MAC);

    const std::string keyset = full_key_set_with_counter(44);
    container = build_with_tool(keyset, new_root);
    ASSERT_EQ(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);
    expect_applied(expected(keyset, new_root));
}

TEST_F(Dlc_e2e_test, EraseContainerClearsAllButTheRootKey) {
    const Applied_key_set applied =
        expected(vector_path("keyset_full.json"), vector_path("root_key.bin"));
    std::vector<std::uint8_t> container =
        build_with_tool(vector_path("keyset_full.json"), vector_path("root_key.bin"));
    ASSERT_EQ(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);

    const std::string erase_json = dir_.file("erase.json");
    std::ofstream(erase_json) << R"({"erase": true})";
    container = build_with_tool(erase_json, new_root_key_file(applied));
    ASSERT_EQ(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);
    restart_core();

    std::uint16_t counter = 1;
    EXPECT_EQ(lib_.GetTrainingCounter(&counter), QIVA_OK);
    EXPECT_EQ(counter, 0);
    std::array<std::uint8_t, 17> vin{};
    EXPECT_EQ(lib_.GetVIN(vin.data()), QIVA_OK);
    EXPECT_EQ(std::string(vin.begin(), vin.end()), std::string(17, '-'));

    std::vector<std::uint8_t> list(256);
    auto length = static_cast<std::uint32_t>(list.size());
    ASSERT_EQ(lib_.GetKeyList(&length, list.data()), QIVA_OK);
    list.resize(length);
    EXPECT_EQ(list, (std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x02}));

    Qiva_key_metadata metadata{};
    EXPECT_EQ(lib_.GetMetaData(750, &metadata), QIVA_OK);
    EXPECT_EQ(metadata.version, 0);
    std::uint32_t item_length = kItemCapacity;
    std::vector<std::uint8_t> item(kItemCapacity);
    EXPECT_EQ(lib_.GetKey(core::kRootTypeId, &item_length, item.data()),
              QIVA_ERROR_CORRUPTED_KEY_DATA)
        << "an erased set is never verified";
}

TEST_F(Dlc_e2e_test, HostKilledDuringContainerGivesErrorsNotHang) {
    const std::vector<std::uint8_t> container =
        build_with_tool(vector_path("keyset_full.json"), vector_path("root_key.bin"));

    // The host stops answering, the container call goes out and waits for it, and then the
    // host dies: the call must come back with an error instead of hanging.
    host_.pause();
    auto handled = std::async(std::launch::async, [&] {
        return lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size()));
    });
    while (qiva_isCriticalTaskRunning() == 0 &&
           handled.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    host_.kill();
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(handled.get(), QIVA_OK);

    std::vector<std::uint8_t> item(kItemCapacity);
    std::uint32_t length = kItemCapacity;
    EXPECT_NE(lib_.GetKey(core::kRootTypeId, &length, item.data()), QIVA_OK);
    EXPECT_EQ(length, 0u);
    dlc::Key_set_hash hash{};
    EXPECT_NE(lib_.GetVerificationHash(hash.data()), QIVA_OK);
    EXPECT_NE(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);
}

TEST_F(Dlc_e2e_test, NextOperationWorksAfterHostRestart) {
    const Applied_key_set applied =
        expected(vector_path("keyset_full.json"), vector_path("root_key.bin"));
    const std::vector<std::uint8_t> container =
        build_with_tool(vector_path("keyset_full.json"), vector_path("root_key.bin"));

    host_.kill();
    std::uint16_t counter = 0;
    lib_.GetTrainingCounter(&counter);  // meets the dead host: the session is lost
    ASSERT_TRUE(host_.start()) << host_.output();
    // No core restart: the next call opens a new session by itself.

    EXPECT_EQ(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);
    expect_applied(applied);
}

TEST_F(Dlc_e2e_test, AppliedKeySetIsBackAfterHostCrash) {
    const Applied_key_set applied =
        expected(vector_path("keyset_full.json"), vector_path("root_key.bin"));
    const std::vector<std::uint8_t> container =
        build_with_tool(vector_path("keyset_full.json"), vector_path("root_key.bin"));
    ASSERT_EQ(lib_.HandleDlc(container.data(), static_cast<std::uint32_t>(container.size())),
              QIVA_OK);

    host_.kill();
    std::uint16_t counter = 0;
    lib_.GetTrainingCounter(&counter);  // meets the dead host: the session is lost
    ASSERT_TRUE(host_.start()) << host_.output();

    expect_applied(applied);
}

}  // namespace
}  // namespace qiva::e2e
