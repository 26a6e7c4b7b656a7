// Changes under the update lock are one transaction: invisible to other sessions, written once
// when the lock is released, dropped when the holder goes away or the write fails.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "tee/in_process_backend.h"
#include "tee/tee_backend.h"
#include "tests/support/store_probe.h"
#include "tests/tee/ta_client.h"

namespace qiva::tee::test {
namespace {

using qiva::testing::probing_files;
using qiva::testing::Store_probe;

constexpr std::uint32_t kOk = 0, kBusy = 2, kReadFail = 6, kWriteFail = 7;

class TaTransaction : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    void start() {
        guard_ = std::make_unique<Scoped_backend>(
            make_in_process_backend(dir_.path(), std::nullopt, probing_files(probe_)));
        holder_ = std::make_unique<Ta_client>();
        other_ = std::make_unique<Ta_client>();
        *probe_ = Store_probe{};
    }
    void stop() {
        holder_.reset();
        other_.reset();
        guard_.reset();
    }
    void restart() {
        stop();
        start();
    }

    // What any session sees of the changes the tests make.
    struct Seen {
        std::uint32_t get_code;
        Bytes material;
        std::uint32_t counter;
        TEEC_Result block_result;
        Bytes block;
    };
    static Seen seen_by(Ta_client& client) {
        Seen seen{};
        seen.get_code = client.get(750, 1, seen.material);
        seen.counter = client.key_status(0).counter;
        seen.block_result = client.read_block(seen.block);
        return seen;
    }
    static void expect_old(const Seen& seen) {
        EXPECT_EQ(seen.get_code, kReadFail);
        EXPECT_EQ(seen.counter, 1U);
        EXPECT_EQ(seen.block_result, TEEC_ERROR_ITEM_NOT_FOUND);
    }
    static void expect_new(const Seen& seen) {
        EXPECT_EQ(seen.get_code, kOk);
        EXPECT_EQ(seen.material, filled(40, 3));
        EXPECT_EQ(seen.counter, 2U);
        EXPECT_EQ(seen.block_result, TEEC_SUCCESS);
        EXPECT_EQ(seen.block, filled(154, 0xB1));
    }

    // A key, its status marker and the persistent block, changed under the lock.
    void change_under_lock() {
        ASSERT_TRUE(holder_->update_lock(true).granted);
        ASSERT_EQ(holder_->set(750, 1, filled(40, 3)), kOk);
        ASSERT_EQ(holder_->set_valid(750), kOk);
        ASSERT_EQ(holder_->notify(750, 1), TEEC_SUCCESS);
        ASSERT_EQ(holder_->write_block(filled(154, 0xB1)), TEEC_SUCCESS);
    }

    Temp_dir dir_;
    std::shared_ptr<Store_probe> probe_ = std::make_shared<Store_probe>();
    std::unique_ptr<Scoped_backend> guard_;
    std::unique_ptr<Ta_client> holder_;
    std::unique_ptr<Ta_client> other_;
};

TEST_F(TaTransaction, IsSeenByItsHolderOnlyAndWrittenOnceOnRelease) {
    change_under_lock();
    EXPECT_EQ(probe_->writes, 0);
    expect_new(seen_by(*holder_));
    expect_old(seen_by(*other_));

    const auto released = holder_->update_lock(false);
    EXPECT_EQ(released.result, TEEC_SUCCESS);
    EXPECT_TRUE(released.granted);
    EXPECT_EQ(probe_->writes, 1);
    EXPECT_EQ(probe_->renames, 1);
    EXPECT_EQ(probe_->directory_syncs, 1);
    expect_new(seen_by(*other_));

    // A lock taken and released without a change writes nothing.
    ASSERT_TRUE(holder_->update_lock(true).granted);
    Bytes read;
    ASSERT_EQ(holder_->get(750, 1, read), kOk);
    ASSERT_EQ(holder_->update_lock(false).result, TEEC_SUCCESS);
    EXPECT_EQ(probe_->writes, 1);

    restart();
    expect_new(seen_by(*other_));
}

TEST_F(TaTransaction, OtherSessionsCannotChangeWhatTheHolderWillCommit) {
    change_under_lock();
    EXPECT_EQ(other_->set(750, 1, filled(40, 9)), kBusy);
    EXPECT_EQ(other_->set_valid(3), kBusy);
    EXPECT_EQ(other_->copy(1, 1, 30581, 1), kBusy);
    EXPECT_EQ(other_->notify(3, 1), TEEC_ERROR_BUSY);
    EXPECT_EQ(other_->write_block(filled(154, 9)), TEEC_ERROR_BUSY);
    ASSERT_EQ(holder_->update_lock(false).result, TEEC_SUCCESS);
    expect_new(seen_by(*other_));
    EXPECT_EQ(probe_->writes, 1);
}

TEST_F(TaTransaction, HolderThatGoesAwayLeavesNothingBehind) {
    change_under_lock();
    holder_.reset();
    EXPECT_EQ(probe_->writes, 0);
    expect_old(seen_by(*other_));
    // The lock is free, and the next holder starts from the committed state.
    ASSERT_TRUE(other_->update_lock(true).granted);
    expect_old(seen_by(*other_));
    ASSERT_EQ(other_->update_lock(false).result, TEEC_SUCCESS);

    restart();
    expect_old(seen_by(*other_));
}

TEST_F(TaTransaction, FailedCommitReleasesTheLockAndKeepsTheCommittedState) {
    change_under_lock();
    probe_->fail_writes = true;
    EXPECT_EQ(holder_->update_lock(false).result, TEEC_ERROR_GENERIC);
    expect_old(seen_by(*holder_));
    expect_old(seen_by(*other_));
    EXPECT_TRUE(other_->update_lock(true).granted);
    ASSERT_EQ(other_->update_lock(false).result, TEEC_SUCCESS);

    probe_->fail_writes = false;
    restart();
    expect_old(seen_by(*other_));
}

// Outside a held lock every change is its own transaction, on disk before it is answered.
TEST_F(TaTransaction, ChangesWithoutTheLockAreWrittenOneByOne) {
    ASSERT_EQ(holder_->set(750, 1, filled(40, 3)), kOk);
    ASSERT_EQ(holder_->set_valid(750), kOk);
    ASSERT_EQ(other_->notify(750, 1), TEEC_SUCCESS);
    ASSERT_EQ(other_->write_block(filled(154, 0xB1)), TEEC_SUCCESS);
    EXPECT_EQ(probe_->writes, 4);
    EXPECT_EQ(probe_->directory_syncs, 4);
    probe_->fail_writes = true;
    EXPECT_EQ(holder_->set(750, 1, filled(40, 4)), kWriteFail);
    expect_new(seen_by(*other_));
}

// Once the store file is renamed, a restart loads the new state; memory and answer must say
// the same, whether the directory sync after it works or not.
TEST_F(TaTransaction, FailedDirectorySyncAfterTheRenameStillCommits) {
    probe_->fail_directory_syncs = true;
    change_under_lock();
    EXPECT_EQ(holder_->update_lock(false).result, TEEC_SUCCESS);
    EXPECT_EQ(probe_->renames, 1);
    EXPECT_EQ(probe_->directory_syncs, 2) << "tried once more";
    expect_new(seen_by(*other_));
    EXPECT_EQ(other_->set(3, 1, filled(16, 1)), kOk);

    probe_->fail_directory_syncs = false;
    restart();
    expect_new(seen_by(*other_));
    Bytes read;
    EXPECT_EQ(other_->get(3, 1, read), kOk);
}

// The job keys are working registers filled right before each use: a key-set hash or a debug
// check that only fills them must not rewrite the store, with or without the lock.
TEST_F(TaTransaction, JobKeysLiveInMemoryOnly) {
    ASSERT_EQ(holder_->copy(1, 1, 30581, 1), kOk);
    ASSERT_EQ(holder_->set_valid(30581), kOk);
    ASSERT_EQ(holder_->set(30579, 24577, filled(32, 1)), kOk);
    ASSERT_EQ(holder_->mac(1, {1, 2, 3}).code, kOk);
    ASSERT_TRUE(holder_->update_lock(true).granted);
    ASSERT_EQ(holder_->set(30577, 24578, filled(12, 1)), kOk);
    ASSERT_EQ(holder_->update_lock(false).result, TEEC_SUCCESS);
    EXPECT_EQ(probe_->writes, 0);

    // Written along with a real change, they are still not stored.
    ASSERT_EQ(holder_->set(3, 1, filled(16, 1)), kOk);
    EXPECT_EQ(probe_->writes, 1);
    restart();
    Bytes read;
    EXPECT_EQ(other_->get(30581, 1, read), kReadFail);
    EXPECT_EQ(other_->get(30577, 24578, read), kReadFail);
    EXPECT_EQ(other_->mac(1, {1, 2, 3}).code, 9U) << "not valid";
    EXPECT_EQ(other_->get(3, 1, read), kOk);
}

}  // namespace
}  // namespace qiva::tee::test
