// The qiva-dlc command line: exit codes, one-line errors and no partial output on failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/dlc/vector_files.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tools/qiva-dlc/hex.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"

namespace qiva::dlc {
namespace {

namespace fs = std::filesystem;
using test::vector_path;

class Cli_test : public ::testing::Test {
protected:
    // Runs the built qiva-dlc binary with the given arguments and returns its exit code and
    // output.
    testing::Run_result run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {testing::built_program("tools/qiva-dlc/qiva-dlc")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_program(argv);
    }

    // Every file the tests create or expect lives in the fixture's own temporary directory.
    std::string path(const std::string& name) const { return dir_.file(name); }

    void write(const std::string& name, const std::string& content) {
        // Binary mode keeps content byte for byte, which matters for the 31-byte root key and the
        // garbage file.
        std::ofstream(path(name), std::ios::binary) << content;
    }

    testing::Temp_dir dir_;
};

TEST_F(Cli_test, BuildInspectAndHashAgree) {
    const std::string root = vector_path("root_key.bin");
    const std::string keyset = vector_path("keyset_full.json");
    // A fixed nonce makes the output deterministic, so the written file can be compared byte for
    // byte with the stored reference container.
    const testing::Run_result built = run({"build", "--root-key", root, "--keyset", keyset, "-o",
                                           path("c.bin"), "--nonce", "a0a1a2a3a4a5a6a7a8a9aaab"});
    ASSERT_EQ(built.exit_code, 0) << built.output;

    const auto reference = test::read_hex_vector("keyset_full.container.hex");
    std::ifstream in(path("c.bin"), std::ios::binary);
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, reference);

    const testing::Run_result hashed = run({"hash", "--root-key", root, "--keyset", keyset});
    ASSERT_EQ(hashed.exit_code, 0) << hashed.output;
    const auto hash = expected_key_set_hash(load_key_set(keyset), test::test_root_key());
    // The hash command prints the lowercase-or-not hex from to_hex followed by exactly one newline
    // and nothing else.
    EXPECT_EQ(hashed.output, to_hex(hash.data(), hash.size()) + "\n");

    const testing::Run_result inspected = run({"inspect", "--root-key", root, path("c.bin")});
    ASSERT_EQ(inspected.exit_code, 0) << inspected.output;
    // Inspect must report the same hash the library computes, plus the entry count and one
    // specific entry line from the full key set.
    EXPECT_NE(inspected.output.find("expected hash   " + to_hex(hash.data(), hash.size())),
              std::string::npos);
    EXPECT_NE(inspected.output.find("entries         28"), std::string::npos);
    EXPECT_NE(inspected.output.find("type id 769 version 65535 genus 18 attributes 0x80 derive "
                                    "from 1"),
              std::string::npos);
}

TEST_F(Cli_test, EraseOptionBuildsAnEraseContainer) {
    const testing::Run_result built =
        run({"build", "--root-key", vector_path("root_key.bin"), "--erase", "-o", path("e.bin")});
    ASSERT_EQ(built.exit_code, 0) << built.output;
    const testing::Run_result inspected =
        run({"inspect", "--root-key", vector_path("root_key.bin"), path("e.bin")});
    ASSERT_EQ(inspected.exit_code, 0) << inspected.output;
    EXPECT_NE(inspected.output.find("kind            erase"), std::string::npos);
    // An erase container built with --erase and no --keyset is reported with kind erase and
    // counter 65535.
    EXPECT_NE(inspected.output.find("counter         65535"), std::string::npos);
}

TEST_F(Cli_test, HelpForEveryCommand) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"build", "--help"}, {"inspect", "--help"}, {"hash", "--help"}}) {
        const testing::Run_result result = run(args);
        // Help for the top level and for each subcommand must succeed, not exit with an error
        // code.
        EXPECT_EQ(result.exit_code, 0) << args.front();
        EXPECT_NE(result.output.find("usage: qiva-dlc"), std::string::npos) << args.front();
    }
}

struct Bad_invocation {
    const char* name;
    // Words starting with @ are placeholders expanded by the test before the program runs.
    std::vector<std::string> args;  // "@root", "@keyset", "@out", "@bad_root", "@bad_keyset"
    const char* error;
};

// gtest prints the parameter through this overload, so failure messages show the case name instead
// of raw bytes.
void PrintTo(const Bad_invocation& c, std::ostream* os) {
    *os << c.name;
}

class Bad_invocation_test : public Cli_test,
                            public ::testing::WithParamInterface<Bad_invocation> {};

TEST_P(Bad_invocation_test, FailsWithOneLineAndWritesNothing) {
    // A root key one byte short of the 32 the tool requires.
    write("bad_root", std::string(31, 'k'));
    // A key set whose vin is too short, while the rest parses, so the error names the file and the
    // vin rule.
    write("bad_keyset.json", R"({"vin": "SHORT", "counter": 1, "attributes": [0, 0, 0],
                                 "attribute_word": 0, "entries": []})");
    // 100 'x' characters. Since 'x' is 120 in ASCII, whatever byte the reader takes as the format
    // version reads as 120.
    write("garbage.bin", std::string(100, 'x'));
    write("erase.json", R"({"erase": true})");
    std::vector<std::string> args;
    // @root and @keyset map to the shared test vectors. Any other @name becomes a path in the temp
    // dir whether or not it exists, so @none, @a and @b point at missing files. Plain arguments
    // such as /dev/zero pass unchanged.
    for (const std::string& arg : GetParam().args) {
        if (arg == "@root") {
            args.push_back(vector_path("root_key.bin"));
        } else if (arg == "@keyset") {
            args.push_back(vector_path("keyset_full.json"));
        } else if (arg[0] == '@') {
            args.push_back(path(arg.substr(1)));
        } else {
            args.push_back(arg);
        }
    }
    const testing::Run_result result = run(args);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.output.find(GetParam().error), std::string::npos) << result.output;
    // Exactly one newline: the failure must be reported on a single line.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    // A failed build must not leave the output file or any .tmp file behind in the directory.
    EXPECT_FALSE(fs::exists(path("out.bin")));
    for (const auto& file : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(file.path().filename().string().find(".tmp"), std::string::npos);
    }
}

// Each row gives a bad command line and a substring its error must contain. The /dev/zero rows
// feed an endless input, which the tool must stop reading at its size limit rather than read
// forever.
const Bad_invocation kBadInvocations[] = {
    {"NoCommand", {}, "missing command"},
    {"UnknownCommand", {"make"}, "unknown command 'make'"},
    {"UnknownOption", {"build", "--rootkey", "@root"}, "unknown option --rootkey"},
    {"MissingValue", {"build", "--root-key"}, "needs a value"},
    {"MissingOutput", {"build", "--root-key", "@root", "--keyset", "@keyset"}, "--output"},
    {"MissingKeySet", {"build", "--root-key", "@root", "-o", "@out.bin"}, "--keyset"},
    {"ShortRootKey",
     {"build", "--root-key", "@bad_root", "--keyset", "@keyset", "-o", "@out.bin"},
     "holds 31 bytes, expected exactly 32"},
    {"AbsentRootKey",
     {"build", "--root-key", "@none", "--keyset", "@keyset", "-o", "@out.bin"},
     "cannot read root key file"},
    {"BadKeySet",
     {"build", "--root-key", "@root", "--keyset", "@bad_keyset.json", "-o", "@out.bin"},
     "bad_keyset.json: vin must be exactly 17"},
    {"BadNonce",
     {"build", "--root-key", "@root", "--keyset", "@keyset", "-o", "@out.bin", "--nonce", "00"},
     "--nonce must be 24 hex digits"},
    {"OutputInMissingFolder",
     {"build", "--root-key", "@root", "--keyset", "@keyset", "-o", "@no/such/out.bin"},
     "cannot write"},
    {"InspectGarbage", {"inspect", "--root-key", "@root", "@garbage.bin"}, "format version 120"},
    {"InspectEndlessFile",
     {"inspect", "--root-key", "@root", "/dev/zero"},
     "container '/dev/zero' is larger than"},
    {"EndlessRootKey",
     {"build", "--root-key", "/dev/zero", "--keyset", "@keyset", "-o", "@out.bin"},
     "root key file '/dev/zero' is larger than"},
    {"InspectTwoFiles", {"inspect", "--root-key", "@root", "@a", "@b"}, "exactly one container"},
    {"HashOfErase",
     {"hash", "--root-key", "@root", "--keyset", "@erase.json"},
     "announces no key-set hash"},
};

INSTANTIATE_TEST_SUITE_P(Cli, Bad_invocation_test, ::testing::ValuesIn(kBadInvocations),
                         testing::Case_name());

}  // namespace
}  // namespace qiva::dlc
