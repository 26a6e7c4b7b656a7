// The built qiva-tester program: help and a usage error, which need no service.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace qiva::tester::testing {
namespace {

// The built program's path becomes argv[0], followed by the test's arguments; the program then
// runs as a separate process.
qiva::testing::Run_result run_program(const std::vector<std::string>& args) {
    std::vector<std::string> argv{qiva::testing::built_program("tools/qiva-tester/qiva-tester")};
    argv.insert(argv.end(), args.begin(), args.end());
    return qiva::testing::run_program(argv);
}

TEST(Tester_program, HelpAndUsageError) {
    const auto help = run_program({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.output.rfind("usage: qiva-tester [options] COMMAND [ARGUMENTS]\n", 0), 0U);

    const auto usage = run_program({"routine", "C00A", "start"});
    EXPECT_EQ(usage.exit_code, 2);
    // The child's output holds the same usage line the in-process tests expect, with exit code 2,
    // so the program's main keeps run_tester's text and exit code.
    EXPECT_EQ(usage.output, "qiva-tester: missing argument CONTAINER\n");
}

}  // namespace
}  // namespace qiva::tester::testing
