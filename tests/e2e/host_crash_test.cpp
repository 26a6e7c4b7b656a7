// The host dies at each step of the store commit that ends a container (qiva-tee-sim's test
// kill hook), is started again, and the core tells the truth about the key set it finds: the
// old one when the rename had not happened yet, the new one once it had, never a mix. The next
// container then goes through.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>

#include "core/qiva_api.h"
#include "core/type_id_config.h"
#include "tee/ta/ta_store.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/case_name.h"

namespace qiva::e2e {
namespace {

struct Kill_case {
    const char* name;
    const char* step;  // of the host's first commit after its start
    bool renamed;      // the new store file had replaced the old one
};

void PrintTo(const Kill_case& c, std::ostream* out) {
    *out << c.name;
}

class Host_killed_in_commit : public E2e_fixture, public ::testing::WithParamInterface<Kill_case> {
protected:
    std::string temp_file() const {
        return store_.path() + "/" + tee::ta::Ta_store::kFileName + tee::ta::Ta_store::kTempSuffix;
    }
};

TEST_P(Host_killed_in_commit, LeavesTheOldOrTheNewKeySet) {
    const Kill_case& c = GetParam();
    const Applied_key_set old_set =
        expected(vector_path("keyset_full.json"), vector_path("root_key.bin"));
    ASSERT_EQ(apply(build_with_tool(vector_path("keyset_full.json"), vector_path("root_key.bin"))),
              QIVA_OK);
    const std::string root = new_root_key_file(old_set);
    const std::string renewed = renewed_key_set(43);
    const Applied_key_set new_set = expected(renewed, root);
    const std::vector<std::uint8_t> container = build_with_tool(renewed, root);

    // Checking the set and starting a session write nothing, so the container's own commit is
    // the host's first.
    host_.stop();
    ASSERT_TRUE(host_.start({"--test-kill-at", std::string(c.step) + ":1"})) << host_.output();
    EXPECT_EQ(apply(container), QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED);
    const std::optional<int> status = host_.wait_for_exit(std::chrono::seconds(10));
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << host_.output();
    EXPECT_NE(host_.output().find(std::string("test kill at ") + c.step + ":1"), std::string::npos)
        << host_.output();
    struct stat temp {};
    if (::stat(temp_file().c_str(), &temp) == 0) {
        EXPECT_EQ(temp.st_mode & 07777, 0600U) << "a temporary file left behind";
    }

    ASSERT_TRUE(host_.start()) << host_.output();
    expect_applied(c.renamed ? new_set : old_set);
    EXPECT_FALSE(std::filesystem::exists(temp_file()));

    const std::string next = full_key_set_with_counter(44);
    ASSERT_EQ(apply(build_with_tool(next, root)), QIVA_OK);
    expect_applied(expected(next, root));
}

INSTANTIATE_TEST_SUITE_P(E2e, Host_killed_in_commit,
                         ::testing::Values(Kill_case{"BeforeTheTemporaryFile", "start", false},
                                           Kill_case{"HalfwayThroughTheTemporaryFile",
                                                     "temp-partial", false},
                                           Kill_case{"BeforeTheRename", "temp-written", false},
                                           Kill_case{"BeforeTheDirectorySync", "renamed", true},
                                           Kill_case{"BeforeTheAnswer", "committed", true}),
                         qiva::testing::Case_name());

}  // namespace
}  // namespace qiva::e2e
