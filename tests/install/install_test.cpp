// What `cmake --install` and `cpack -G DEB` put on a machine: the programs, the example key
// set and systemd units whose paths point at the installed programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using qiva::testing::run_program;
using qiva::testing::source_file;
using qiva::testing::Temp_dir;

// Relative to the prefix; the package puts the same path under usr/.
const char* const kUnitDir = "lib/systemd/system";

// Build tree to install and package from; unset gives an empty string, which is passed on as it
// is.
std::string binary_dir() {
    const char* dir = std::getenv("QIVA_BINARY_DIR");
    return dir != nullptr ? dir : "";
}

// Whole file as bytes; a file that cannot be opened yields an empty string, so a later comparison
// fails instead of throwing.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every regular file below `root`, relative to it.
std::set<std::string> files_below(const std::string& root) {
    std::set<std::string> files;
    // Throws filesystem_error when root does not exist.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // Paths such as "bin/qiva-dlc", so the set compares directly with expected_files().
            files.insert(fs::relative(entry.path(), root).string());
        }
    }
    return files;
}

std::set<std::string> expected_files() {
    std::set<std::string> files = {
        "bin/qiva_service",
        "bin/qiva-tee-sim",
        "bin/qiva-dlc",
        "bin/qiva-stm",
        "share/qiva/examples/keyset_full.json",
        "share/qiva/examples/cert_600.der",
        "share/qiva/examples/root_key.bin",
        std::string(kUnitDir) + "/qiva-tee-sim.service",
        std::string(kUnitDir) + "/qiva_service.service",
    };
    // Whitespace-separated program names: "a b" adds bin/a and bin/b; an empty list adds nothing.
    std::istringstream optional(QIVA_OPTIONAL_PROGRAMS);
    for (std::string program; optional >> program;) {
        files.insert("bin/" + program);
    }
    return files;
}

// One staged installation per test, removed with it.
class StagedInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test installs into its own Temp_dir; a failing install stops the test before its
        // body runs.
        const auto installed =
            run_program({QIVA_CMAKE_COMMAND, "--install", binary_dir(), "--prefix", prefix()});
        ASSERT_EQ(installed.exit_code, 0) << installed.output;
    }

    std::string prefix() const { return stage.path(); }
    std::string unit(const std::string& name) const {
        return prefix() + "/" + kUnitDir + "/" + name;
    }

    Temp_dir stage;
};

TEST_F(StagedInstall, PutsProgramsExamplesAndUnitsUnderThePrefix) {
    const std::set<std::string> installed = files_below(prefix());
    // Printed so a mismatch can be read from the test log.
    for (const std::string& file : installed) {
        std::cout << "installed: " << file << '\n';
    }
    // Set equality: an extra installed file fails as much as a missing one.
    EXPECT_EQ(installed, expected_files());
    // ExecStart must be the absolute staged path followed directly by a newline, so arguments
    // after it would not match.
    EXPECT_NE(read_file(unit("qiva_service.service"))
                  .find("ExecStart=" + prefix() + "/bin/qiva_service\n"),
              std::string::npos);

    // The installed tool reads the installed example key set as the daemon will see it.
    const std::string examples = prefix() + "/share/qiva/examples/";
    const auto hash =
        run_program({prefix() + "/bin/qiva-dlc", "hash", "--root-key", examples + "root_key.bin",
                     "--keyset", examples + "keyset_full.json"});
    EXPECT_EQ(hash.exit_code, 0) << hash.output;
    // Byte-for-byte comparison with the reference hash file, trailing newline included.
    EXPECT_EQ(hash.output, read_file(source_file("tests/dlc/vectors/keyset_full.hash.hex")));
}

TEST_F(StagedInstall, SystemdAcceptsTheUnits) {
    // An assertion, so a machine without the tool fails the test instead of passing it.
    ASSERT_EQ(::access("/usr/bin/systemd-analyze", X_OK), 0)
        << "systemd-analyze is missing (Debian package systemd)";
    // verify also checks that each ExecStart names an executable file, here the staged one.
    const auto verified = run_program({"/usr/bin/systemd-analyze", "verify",
                                       unit("qiva_service.service"), unit("qiva-tee-sim.service")});
    EXPECT_EQ(verified.exit_code, 0) << verified.output;
    // Units the host has and ours merely name (dlt-daemon.service) may draw remarks; ours may not.
    std::istringstream lines(verified.output);
    for (std::string line; std::getline(lines, line);) {
        // Any output line that mentions qiva counts as a remark on one of our units.
        EXPECT_EQ(line.find("qiva"), std::string::npos) << line;
    }
}

TEST(DebianPackage, CpackBuildsAPackageThatDpkgReads) {
    Temp_dir out;
    const auto packed = run_program({QIVA_CPACK_COMMAND, "-G", "DEB", "--config",
                                     binary_dir() + "/CPackConfig.cmake", "-B", out.path()});
    ASSERT_EQ(packed.exit_code, 0) << packed.output;
    std::string package;
    // If several .deb files appear, the last one met in the iteration order is kept.
    for (const auto& entry : fs::directory_iterator(out.path())) {
        if (entry.path().extension() == ".deb") {
            package = entry.path().string();
        }
    }
    ASSERT_FALSE(package.empty()) << packed.output;

    const auto info = run_program({"/usr/bin/dpkg-deb", "--info", package});
    ASSERT_EQ(info.exit_code, 0) << info.output;
    // "Version: " QIVA_VERSION relies on string-literal concatenation, so QIVA_VERSION must expand
    // to a literal; Maintainer and Description are only checked to be present.
    for (const std::string field :
         {"Package: qiva-service", "Version: " QIVA_VERSION, "Maintainer: ", "Description: "}) {
        EXPECT_NE(info.output.find(field), std::string::npos) << field << "\n" << info.output;
    }
    // libdlt2 must appear somewhere in the package info.
    EXPECT_NE(info.output.find("libdlt2"), std::string::npos) << info.output;

    // The package installs for /usr, and its units say so.
    const std::string root = out.file("root");
    const auto extracted = run_program({"/usr/bin/dpkg-deb", "-x", package, root});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    std::set<std::string> expected;
    for (const std::string& file : expected_files()) {
        // The package installs under /usr, so every staged path gains a usr/ prefix.
        expected.insert("usr/" + file);
    }
    EXPECT_EQ(files_below(root), expected);
    EXPECT_NE(read_file(root + "/usr/" + kUnitDir + "/qiva_service.service")
                  .find("ExecStart=/usr/bin/qiva_service\n"),
              std::string::npos);
}

}  // namespace
