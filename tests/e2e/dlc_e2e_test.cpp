// A complete key set travels the whole way: qiva-dlc builds the container, the core applies it
// through the TEE client library against a qiva-tee-sim process, and everything the key set
// promises can be read back, also after restarts of the core and of the host.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "core/qiva_api.h"
#include "core/type_id_config.h"
#include "tests/e2e/e2e_fixture.h"

namespace qiva::e2e {
namespace {

using Dlc_e2e_test = E2e_fixture;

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

    // Back up: nothing of the interrupted container was kept, and it goes through now.
    ASSERT_TRUE(host_.start()) << host_.output();
    std::uint16_t counter = 1;
    EXPECT_EQ(lib_.GetTrainingCounter(&counter), QIVA_OK);
    EXPECT_EQ(counter, 0);
    ASSERT_EQ(apply(container), QIVA_OK);
    expect_applied(expected(vector_path("keyset_full.json"), vector_path("root_key.bin")));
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
