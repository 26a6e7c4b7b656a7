// The qiva-dlc command line: exit codes, one-line errors and no partial output on failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dlc/vector_files.h"
#include "tools/qiva-dlc/hex.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"

extern char** environ;

namespace qiva::dlc {
namespace {

namespace fs = std::filesystem;
using test::vector_path;

struct Run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Cli_test : public ::testing::Test {
protected:
    void SetUp() override {
        const char* binary_dir = std::getenv("QIVA_BINARY_DIR");
        ASSERT_NE(binary_dir, nullptr) << "QIVA_BINARY_DIR not set";
        tool_ = fs::path(binary_dir) / "tools/qiva-dlc/qiva-dlc";
        char pattern[] = "/tmp/qiva-dlc-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Run_result run(const std::vector<std::string>& args) {
        std::vector<std::string> argv_strings = {tool_.string()};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : argv_strings) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string out_path = (dir_ / "stdout").string();
        const std::string err_path = (dir_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        Run_result result;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = read_text(out_path);
        result.err = read_text(err_path);
        fs::remove(out_path);
        fs::remove(err_path);
        return result;
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(path(name), std::ios::binary) << content;
    }

    fs::path tool_;
    fs::path dir_;
};

TEST_F(Cli_test, BuildInspectAndHashAgree) {
    const std::string root = vector_path("root_key.bin");
    const std::string keyset = vector_path("keyset_full.json");
    const Run_result built = run({"build", "--root-key", root, "--keyset", keyset, "-o",
                                  path("c.bin"), "--nonce", "a0a1a2a3a4a5a6a7a8a9aaab"});
    ASSERT_EQ(built.exit_code, 0) << built.err;

    const auto reference = test::read_hex_vector("keyset_full.container.hex");
    std::ifstream in(path("c.bin"), std::ios::binary);
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, reference);

    const Run_result hashed = run({"hash", "--root-key", root, "--keyset", keyset});
    ASSERT_EQ(hashed.exit_code, 0) << hashed.err;
    const auto hash = expected_key_set_hash(load_key_set(keyset), test::test_root_key());
    EXPECT_EQ(hashed.out, to_hex(hash.data(), hash.size()) + "\n");

    const Run_result inspected = run({"inspect", "--root-key", root, path("c.bin")});
    ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
    EXPECT_NE(inspected.out.find("expected hash   " + to_hex(hash.data(), hash.size())),
              std::string::npos);
    EXPECT_NE(inspected.out.find("entries         28"), std::string::npos);
    EXPECT_NE(inspected.out.find("type id 769 version 65535 genus 18 attributes 0x80 derive "
                                 "from 1"),
              std::string::npos);
}

TEST_F(Cli_test, EraseOptionBuildsAnEraseContainer) {
    const Run_result built =
        run({"build", "--root-key", vector_path("root_key.bin"), "--erase", "-o", path("e.bin")});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const Run_result inspected =
        run({"inspect", "--root-key", vector_path("root_key.bin"), path("e.bin")});
    ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
    EXPECT_NE(inspected.out.find("kind            erase"), std::string::npos);
    EXPECT_NE(inspected.out.find("counter         65535"), std::string::npos);
}

TEST_F(Cli_test, HelpForEveryCommand) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"build", "--help"}, {"inspect", "--help"}, {"hash", "--help"}}) {
        const Run_result result = run(args);
        EXPECT_EQ(result.exit_code, 0) << args.front();
        EXPECT_NE(result.out.find("usage: qiva-dlc"), std::string::npos) << args.front();
    }
}

struct Bad_invocation {
    const char* name;
    std::vector<std::string> args;  // "@root", "@keyset", "@out", "@bad_root", "@bad_keyset"
    const char* error;
};

void PrintTo(const Bad_invocation& c, std::ostream* os) {
    *os << c.name;
}

class Bad_invocation_test : public Cli_test,
                            public ::testing::WithParamInterface<Bad_invocation> {};

TEST_P(Bad_invocation_test, FailsWithOneLineAndWritesNothing) {
    write("bad_root", std::string(31, 'k'));
    write("bad_keyset.json", R"({"vin": "SHORT", "counter": 1, "attributes": [0, 0, 0],
                                 "attribute_word": 0, "entries": []})");
    write("garbage.bin", std::string(100, 'x'));
    write("erase.json", R"({"erase": true})");
    std::vector<std::string> args;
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
    const Run_result result = run(args);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find(GetParam().error), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(path("out.bin")));
    for (const auto& file : fs::directory_iterator(dir_)) {
        EXPECT_EQ(file.path().filename().string().find(".tmp"), std::string::npos);
    }
}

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
    {"InspectTwoFiles", {"inspect", "--root-key", "@root", "@a", "@b"}, "exactly one container"},
    {"HashOfErase",
     {"hash", "--root-key", "@root", "--keyset", "@erase.json"},
     "announces no key-set hash"},
};

INSTANTIATE_TEST_SUITE_P(Cli, Bad_invocation_test, ::testing::ValuesIn(kBadInvocations),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qiva::dlc
