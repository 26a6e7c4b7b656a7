// The trusted application's store: survives restarts, refuses damage, stays consistent when a
// write fails.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tee/ta/ta_store.h"
#include "tee/ta/trusted_app.h"
#include "tests/support/store_probe.h"
#include "tests/tee/ta_fixture.h"

namespace qiva::tee::test {
namespace {

using qiva::testing::probing_files;
using qiva::testing::Store_probe;

using TaStore = Ta_fixture;

// Reads the whole file as bytes; a missing file reads as empty.
Bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Truncation replaces the whole content, creating the file if needed.
void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The Temp_dir overload just forwards its path.
std::string store_file(const std::string& dir) {
    return dir + "/" + ta::Ta_store::kFileName;
}

std::string store_file(const Temp_dir& dir) {
    return store_file(dir.path());
}

// Everything before the lock is committed change by change; the lock, the job key filled under it
// and the begun MAC belong to the session, so after the restart the saved values must remain and
// those three must be gone.
TEST_F(TaStore, StateSurvivesARestartButSessionsDoNot) {
    ASSERT_EQ(ta().set(750, 1, filled(40, 3)), 0u);
    ASSERT_EQ(ta().set_valid(750), 0u);
    ASSERT_EQ(ta().notify(750, 1), TEEC_SUCCESS);
    ASSERT_EQ(ta().write_block(filled(154, 0xB1)), TEEC_SUCCESS);
    ASSERT_TRUE(ta().update_lock(true).granted);
    ASSERT_EQ(ta().set(30581, 1, filled(8, 1)), 0u);
    ASSERT_EQ(ta().set_valid(30581), 0u);
    ASSERT_EQ(ta().mac(2, {1}).code, 0u);

    restart();

    Bytes read;
    EXPECT_EQ(ta().get(750, 1, read), 0u);
    EXPECT_EQ(read, filled(40, 3));
    EXPECT_EQ(ta().read_block(read), TEEC_SUCCESS);
    EXPECT_EQ(read, filled(154, 0xB1));
    const auto status = ta().key_status(4096);
    // 2 is the fresh store's 1 plus the single notify.
    EXPECT_EQ(status.counter, 2u);
    EXPECT_EQ(status.data[4 * 14 + 2], 1);  // 750 is record 14 (after 0 and 13 type ids)
    EXPECT_EQ(ta().mac(12, {2}).code, 1u);  // the MAC computation ended with its session
    Ta_client other;
    EXPECT_TRUE(other.update_lock(true).granted);  // so did the update lock
}

// Keys 10 and 11 get identical elements and only 11 is marked valid, so derive giving 0 for 11 and
// 9 for 10 after the restart can only come from a valid flag read back from the store.
TEST_F(TaStore, ValidFlagsSurviveARestart) {
    ASSERT_EQ(ta().set(10, 24577, filled(32, 1)), 0u);
    ASSERT_EQ(ta().set(10, 24576, Bytes{0, 0, 0, 0, 0, 16}), 0u);
    ASSERT_EQ(ta().set(11, 24577, filled(32, 1)), 0u);
    ASSERT_EQ(ta().set(11, 24576, Bytes{0, 0, 0, 0, 0, 16}), 0u);
    ASSERT_EQ(ta().set_valid(11), 0u);
    restart();
    EXPECT_EQ(ta().derive(11, 3), 0u);
    EXPECT_EQ(ta().derive(10, 3), 9u);
}

TEST(TaStoreRootKey, NewStoreTakesTheGivenRootKeyAndKeepsIt) {
    Temp_dir dir;
    const Bytes root = filled(32, 0xC4);
    {
        // The inner scope ends the first backend and client before the second start, since a store
        // held by a live backend is refused as in use.
        Scoped_backend guard(make_in_process_backend(dir.path(), root));
        Ta_client client;
        Bytes read;
        // A new store hands back the given root key as key 1, element 1.
        ASSERT_EQ(client.get(1, 1, read), 0u);
        EXPECT_EQ(read, root);
    }
    // An existing store keeps its key whatever a later start is given.
    Scoped_backend guard(make_in_process_backend(dir.path(), filled(32, 0x11)));
    Ta_client client;
    Bytes read;
    ASSERT_EQ(client.get(1, 1, read), 0u);
    EXPECT_EQ(read, root);
}

TEST(TaStoreRootKey, RefusesARootKeyOfTheWrongSize) {
    Temp_dir dir;
    // One byte short of the 32 used above; the refusal must come before anything is written, so no
    // store file exists afterwards.
    EXPECT_THROW(make_in_process_backend(dir.path(), filled(31, 1)), ta::Store_error);
    EXPECT_FALSE(std::ifstream(store_file(dir)).good());
}

// The good store holds one written block; each case damages a copy, writes it over the store and
// expects the start to fail with that reason while leaving the file exactly as written.
TEST(TaStoreDamage, DamagedStoreIsRefusedAndLeftAsItIs) {
    Temp_dir dir;
    {
        Scoped_backend guard(make_in_process_backend(dir.path()));
        Ta_client client;
        ASSERT_EQ(client.write_block(filled(154, 1)), TEEC_SUCCESS);
    }
    const Bytes good = read_file(store_file(dir));
    const std::size_t content = 48;  // after magic, version, length and checksum
    const struct {
        const char* name;
        std::string reason;
        Bytes (*damage)(Bytes);
    } cases[] = {
        {"empty file", "shorter than its header", [](Bytes) { return Bytes{}; }},
        {"truncated", "length mismatch",
         [](Bytes b) {
             b.resize(b.size() - 1);
             return b;
         }},
        {"trailing garbage", "length mismatch",
         [](Bytes b) {
             b.push_back(0);
             return b;
         }},
        {"content bit flipped", "checksum mismatch",
         [](Bytes b) {
             // Content bytes sit past the 48-byte header, so only the checksum can catch this
             // flip, while the next case flips a byte that the expected reason ties to the stored
             // checksum.
             b[content + 10] ^= 0x01;
             return b;
         }},
        {"checksum bit flipped", "checksum mismatch",
         [](Bytes b) {
             b[20] ^= 0x80;
             return b;
         }},
        {"other magic", "not a TA store file",
         [](Bytes b) {
             b[0] = 'X';
             return b;
         }},
        {"future format", "unsupported format version",
         [](Bytes b) {
             b[8] = 2;
             return b;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // damage takes its argument by value, so every case starts from the good bytes, not from
        // the previous case's damage.
        const Bytes damaged = c.damage(good);
        write_file(store_file(dir), damaged);
        try {
            make_in_process_backend(dir.path());
            ADD_FAILURE() << "damaged store was accepted";
        } catch (const ta::Store_error& error) {
            // Matching "is damaged (" together with the reason makes sure the reason appears as
            // the damage cause, not elsewhere in the message.
            EXPECT_NE(std::string(error.what()).find("is damaged (" + c.reason), std::string::npos)
                << error.what();
        }
        // Refusing must not repair, replace or delete the file.
        EXPECT_EQ(read_file(store_file(dir)), damaged);
    }
}

// Keeps permission and special bits only; a failed stat gives 0, which matches no expected mode,
// so a missing file fails the checks.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Key material is in these files: whatever the umask of whoever starts the host, and whatever
// modes an older store was left with, nobody else may read them.
TEST(TaStoreFiles, StoreIsPrivateAndHeldByOneTrustedApp) {
    Temp_dir dir;
    const std::string store = dir.path() + "/nested/store";
    const std::string lock = store + "/" + ta::Ta_store::kLockFileName;
    ::mkdir((dir.path() + "/nested").c_str(), 0755);
    ::mkdir(store.c_str(), 0755);
    // With umask 0 the checked modes come only from what the store sets, not from the process
    // mask; the saved mask is restored at the end.
    const mode_t saved_umask = ::umask(0);
    auto probe = std::make_shared<Store_probe>();
    {
        // This backend is only held, not installed, which is enough to own the store and its lock
        // file while the second open is tried.
        auto first = make_in_process_backend(store, std::nullopt, probing_files(probe));
        EXPECT_EQ(mode_of(store), 0700U);
        EXPECT_EQ(mode_of(store_file(store)), 0600U);
        EXPECT_EQ(mode_of(lock), 0600U);
        try {
            make_in_process_backend(store);
            ADD_FAILURE() << "a second trusted application opened the same store";
        } catch (const ta::Store_error& error) {
            EXPECT_NE(std::string(error.what()).find("in use"), std::string::npos);
        }
    }
    ::chmod(store.c_str(), 0777);
    ::chmod(store_file(store).c_str(), 0666);
    ::chmod(lock.c_str(), 0666);
    {
        // After the modes were widened to world access, a new start must narrow them back to 0700
        // and 0600 before any client runs.
        Scoped_backend guard(make_in_process_backend(store, std::nullopt, probing_files(probe)));
        EXPECT_EQ(mode_of(store), 0700U);
        EXPECT_EQ(mode_of(store_file(store)), 0600U);
        EXPECT_EQ(mode_of(lock), 0600U);
        Ta_client client;
        ASSERT_EQ(client.write_block(filled(154, 1)), TEEC_SUCCESS);
        // Saving puts a new file in place by rename, so its mode is checked again.
        EXPECT_EQ(mode_of(store_file(store)), 0600U);
    }
    ::umask(saved_umask);
    // Two renames in all: provisioning and the one block write; narrowing the modes on the second
    // start adds none.
    ASSERT_EQ(probe->renamed_modes.size(), 2U) << "provisioning and one write";
    // Each temporary file already had 0600 when renamed, so the file moved into place was private
    // from its creation.
    for (const mode_t mode : probe->renamed_modes) {
        EXPECT_EQ(mode, 0600U) << "temporary file";
    }
}

TEST(TaStoreFiles, LeftoverTemporaryFileFromACrashIsIgnored) {
    Temp_dir dir;
    {
        Scoped_backend guard(make_in_process_backend(dir.path()));
        Ta_client client;
        ASSERT_EQ(client.write_block(filled(154, 7)), TEEC_SUCCESS);
    }
    // A crash between writing the temporary file and the rename leaves a half-written file.
    write_file(store_file(dir) + ".tmp", Bytes{'Q', 'I', 'V'});
    // The leftover temporary file must neither be loaded nor block the start; the state comes from
    // the last renamed store.
    Scoped_backend guard(make_in_process_backend(dir.path()));
    Ta_client client;
    Bytes read;
    EXPECT_EQ(client.read_block(read), TEEC_SUCCESS);
    EXPECT_EQ(read, filled(154, 7));
}

TEST_F(TaStore, FailedWriteKeepsTheOldStateAndSaysSo) {
    ASSERT_EQ(ta().set(3, 1, filled(16, 1)), 0u);
    ASSERT_EQ(ta().write_block(filled(154, 1)), TEEC_SUCCESS);
    // A directory where the temporary file goes makes every save fail, even for root.
    ASSERT_EQ(::mkdir((store_file(dir_) + ".tmp").c_str(), 0700), 0);
    // 7 is the job code for a failed write; the block command answers TEEC_ERROR_GENERIC instead.
    EXPECT_EQ(ta().set(3, 1, filled(16, 2)), 7u);
    EXPECT_EQ(ta().write_block(filled(154, 2)), TEEC_ERROR_GENERIC);
    // key_status(0) reads the counter without a buffer; a notify that cannot be saved must leave
    // it as it was.
    const auto counter = ta().key_status(0).counter;
    EXPECT_EQ(ta().notify(3, 1), TEEC_ERROR_GENERIC);
    EXPECT_EQ(ta().key_status(0).counter, counter);
    Bytes read;
    // Reading back shows memory still holds the last saved values, not the refused ones.
    EXPECT_EQ(ta().get(3, 1, read), 0u);
    EXPECT_EQ(read, filled(16, 1));
    EXPECT_EQ(ta().read_block(read), TEEC_SUCCESS);
    EXPECT_EQ(read, filled(154, 1));
}

}  // namespace
}  // namespace qiva::tee::test
