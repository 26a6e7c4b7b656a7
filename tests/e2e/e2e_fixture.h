// Fixture of the end-to-end tests: a qiva-tee-sim host on a store of the test's own, the real
// core in this process talking to it through the TEE client library, containers built by
// qiva-dlc, and checks that everything an applied key set promises reads back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/lib_qiva.h"
#include "tests/e2e/tee_host.h"
#include "tests/support/child_process.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"

namespace qiva::e2e {

constexpr std::uint32_t kItemCapacity = 4096;

std::string vector_path(const std::string& name);
std::vector<std::uint8_t> read_file(const std::string& path);

// The host's key store. It syncs every commit to disk, which on a busy build machine can cost
// a good part of a second; memory-backed storage keeps the tests fast and runs the same code
// (a killed process loses nothing that it wrote, on either).
class Store_dir {
public:
    Store_dir();
    ~Store_dir();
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
    dlc::Key_set key_set;
    std::vector<dlc::Resolved_entry> entries;
    dlc::Key_set_hash hash{};
};

class E2e_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string socket_path() const { return dir_.file("tee.sock"); }

    // Runs qiva-dlc build and returns the container it wrote.
    std::vector<std::uint8_t> build_with_tool(const std::string& keyset, const std::string& root);

    // The full reference key set with another counter, as a key-set file of the test.
    std::string full_key_set_with_counter(int counter);
    // The same with every item but the root key renewed: another version and, where the item
    // is carried, other bytes.
    std::string renewed_key_set(int counter);

    static Applied_key_set expected(const std::string& keyset, const std::string& root);

    // The new root key the reference key set carries as type id 1, as a root-key file.
    std::string new_root_key_file(const Applied_key_set& applied);

    Qiva_result apply(const std::vector<std::uint8_t>& container);

    void restart_core();
    void restart_host_and_core();

    void expect_applied(const Applied_key_set& applied);
    void expect_items_readable(const Applied_key_set& applied);

    testing::Temp_dir dir_;
    Store_dir store_;
    Tee_host host_{dir_.file("tee.sock"), store_.path(), vector_path("root_key.bin")};
    Lib_qiva lib_;
};

}  // namespace qiva::e2e
