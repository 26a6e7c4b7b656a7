// No secret of the example key set reaches a log. The demo's story (container load, read-back,
// events) runs with the application log at verbose and the communication logger at debug, and
// every key of the set is read once more through TypeIdAccess GetKey, whose reply is the one
// message that carries a key. Then every line that any process wrote - consoles, and a private
// DLT daemon read back with dlt-receive - is searched for each key, the provisioned root key
// and the container keys derived from the root keys, in every form a logger prints bytes in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dlc_format.h"
#include "tests/logging/dlt_daemon.h"
#include "tests/support/child_process.h"
#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/root_key.h"

namespace {

using namespace std::chrono_literals;
using qiva::testing::built_program;
using qiva::testing::Child_process;
using qiva::testing::Dlt_daemon;
using qiva::testing::Dlt_viewer;
using qiva::testing::run_program;
using qiva::testing::source_file;
using qiva::testing::Temp_dir;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kRootTypeId = 1;

struct Secret {
    std::string name;
    Bytes bytes;
};

struct Key {
    std::uint16_t type_id;
    Bytes material;
};

struct Example_secrets {
    std::vector<Secret> all;
    std::vector<Key> keys;  // what TypeIdAccess GetKey hands out once the container is applied
};

// Keys as the trusted application holds them once the container is applied (derived ones
// included), the root key the store was provisioned with, and the container keys derived from
// the provisioned and from the new root key. Certificates and data items are not secret.
Example_secrets example_secrets() {
    const qiva::dlc::Root_key root_key =
        qiva::dlc::read_root_key(source_file("tests/dlc/vectors/root_key.bin"));
    const qiva::dlc::Key_set key_set =
        qiva::dlc::load_key_set(source_file("tests/dlc/vectors/keyset_full.json"));
    Example_secrets secrets;
    secrets.all.push_back({"the provisioned root key", Bytes(root_key.begin(), root_key.end())});
    secrets.all.push_back(
        {"the container key of the provisioned root key", qiva::dlc::container_key(root_key)});
    for (const qiva::dlc::Resolved_entry& entry : qiva::dlc::resolve_entries(key_set, root_key)) {
        if (!qiva::dlc::is_hash_key_genus(entry.header.genus)) {
            continue;
        }
        const std::uint16_t type_id = entry.header.type_id;
        secrets.all.push_back({"the key of type id " + std::to_string(type_id), entry.material});
        secrets.keys.push_back({type_id, entry.material});
        if (type_id == kRootTypeId && entry.material.size() == qiva::dlc::kRootKeySize) {
            qiva::dlc::Root_key new_root{};
            std::copy(entry.material.begin(), entry.material.end(), new_root.begin());
            secrets.all.push_back(
                {"the container key of the new root key", qiva::dlc::container_key(new_root)});
        }
    }
    return secrets;
}

// How a logger may print a byte sequence: each byte in a printf form, with a separator, or
// (without a form) the bytes themselves. Printed forms are searched in lower-cased text, so
// hexadecimal ones cover upper case as well.
struct Byte_form {
    const char* name;
    const char* element;
    const char* separator;
};

constexpr Byte_form kByteForms[] = {
    {"hex", "%02x", ""},
    {"hex with spaces", "%02x", " "},
    {"hex with colons", "%02x", ":"},
    {"0x bytes with commas", "0x%02x", ","},
    {"0x bytes with commas and spaces", "0x%02x", ", "},
    {"decimal with commas (a JSON array)", "%u", ","},
    {"decimal with commas and spaces", "%u", ", "},
    {"decimal with spaces", "%u", " "},
    {"raw bytes", nullptr, nullptr},
};

std::string printed(const Byte_form& form, Bytes::const_iterator first,
                    Bytes::const_iterator last) {
    if (form.element == nullptr) {
        return std::string(first, last);
    }
    std::string text;
    for (auto byte = first; byte != last; ++byte) {
        char element[8];
        std::snprintf(element, sizeof element, form.element, static_cast<unsigned>(*byte));
        text += (byte == first ? "" : form.separator);
        text += element;
    }
    return text;
}

// Every 8-byte stretch of a secret at a step of 4 (and its last 8 bytes): a log line that
// shows any 11 bytes in a row, cut off or split, still contains one of them.
std::vector<std::pair<Bytes::const_iterator, Bytes::const_iterator>> stretches(const Bytes& key) {
    constexpr std::size_t kStretch = 8;
    constexpr std::size_t kStep = 4;
    std::vector<std::pair<Bytes::const_iterator, Bytes::const_iterator>> out;
    if (key.size() <= kStretch) {
        out.emplace_back(key.begin(), key.end());
        return out;
    }
    for (std::size_t offset = 0; offset + kStretch <= key.size(); offset += kStep) {
        const auto first = key.begin() + static_cast<std::ptrdiff_t>(offset);
        out.emplace_back(first, first + kStretch);
    }
    out.emplace_back(key.end() - kStretch, key.end());
    return out;
}

struct Log_text {
    std::string name;
    std::string text;
    std::string lower;
};

Log_text log_text(std::string name, std::string text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {std::move(name), std::move(text), std::move(lower)};
}

std::string line_around(const std::string& text, std::size_t position) {
    const std::size_t begin = text.rfind('\n', position);
    const std::size_t end = text.find('\n', position);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(from, std::min<std::size_t>(end - from, 400));
}

std::size_t find_in(const std::string& text, const std::string& pattern) {
    const auto found =
        std::search(text.begin(), text.end(),
                    std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end()));
    return found == text.end() ? std::string::npos : static_cast<std::size_t>(found - text.begin());
}

// One failure per secret and form, naming the log and quoting the line (its offset for raw
// bytes).
void expect_nowhere(const Secret& secret, const std::vector<Log_text>& logs) {
    for (const Byte_form& form : kByteForms) {
        const bool raw = form.element == nullptr;
        for (const auto& [first, last] : stretches(secret.bytes)) {
            const std::string pattern = printed(form, first, last);
            std::size_t at = std::string::npos;
            const auto hit = std::find_if(logs.begin(), logs.end(), [&](const Log_text& log) {
                at = find_in(raw ? log.text : log.lower, pattern);
                return at != std::string::npos;
            });
            if (hit != logs.end()) {
                ADD_FAILURE() << secret.name << " as " << form.name << " in " << hit->name
                              << (raw ? " at byte " + std::to_string(at)
                                      : ": " + line_around(hit->text, at));
                break;
            }
        }
    }
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hex(const Bytes& bytes) {
    return printed(kByteForms[0], bytes.begin(), bytes.end());
}

// Loopback addresses 127.93.N.2 to .9 of the test's own, so it may run beside other tests.
std::string demo_net() {
    return "127.93." + std::to_string(::getpid() % 250 + 1);
}

// SIGTERM to the demo on every path out of the test, so that it stops what it started; a
// kill would leave its processes behind, as they run in sessions of their own.
struct Demo_stopper {
    Child_process& demo;
    ~Demo_stopper() {
        if (!demo.wait_for_exit(0ms)) {
            demo.send_signal(SIGTERM);
            demo.wait_for_exit(60s);
        }
    }
};

TEST(Secrets, NoKeyOfTheExampleKeySetReachesAnyLogOfTheDemo) {
    const Example_secrets secrets = example_secrets();
    ASSERT_GE(secrets.keys.size(), 10U);

    Temp_dir dlt_dir;
    Dlt_daemon dlt(dlt_dir.path());
    ASSERT_TRUE(dlt.ready()) << dlt.output_text();
    Dlt_viewer viewer(dlt);
    // The trusted application's store syncs every change: keep it on a RAM file system.
    Temp_dir work = Temp_dir::in_memory();
    const std::string net = demo_net();
    const std::string binary_dir = std::getenv("QIVA_BINARY_DIR");
    const std::map<std::string, std::string> logging = {
        {"QIVA_PLATFORM_LOG_LEVEL", "verbose"},
        {"QIVA_PLATFORM_COM_LOG_LEVEL", "debug"},
        {"QIVA_PLATFORM_LOG_CONSOLE", "1"},
        {qiva::testing::kDltPipeDirVariable, dlt_dir.path()}};

    Child_process demo({"/bin/bash", source_file("scripts/demo"), "--no-build", "--work-dir",
                        work.path(), "--net", net, binary_dir},
                       logging);
    const Demo_stopper stopper{demo};
    ASSERT_TRUE(demo.wait_for_output("Ctrl-C stops everything", 90s)) << demo.output_text();
    EXPECT_EQ(demo.lines_with("a DLT daemon runs"), 1U) << demo.output_text();

    // The tester's answers are the keys themselves: only its log (stderr) is scanned.
    const std::string tester_log = work.file("log/get-key.log");
    std::map<std::string, std::string> tester_environment = logging;
    tester_environment.insert({{"QIVA_PLATFORM_ADDRESS", net + ".9"},
                               {"QIVA_PLATFORM_SD_MULTICAST", "0"},
                               {"QIVA_PLATFORM_SD_PEERS", net + ".2"},
                               {"QIVA_TEST_TESTER_LOG", tester_log}});
    for (const Key& key : secrets.keys) {
        const auto answer =
            run_program({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$QIVA_TEST_TESTER_LOG\"",
                         built_program("tools/qiva-tester/qiva-tester"), "typeid", "GetKey",
                         std::to_string(key.type_id)},
                        tester_environment);
        // Shows that the search finds a key where one is printed.
        EXPECT_EQ(answer.exit_code, 0) << key.type_id << ": " << answer.output;
        EXPECT_NE(answer.output.find(hex(key.material)), std::string::npos)
            << key.type_id << ": " << answer.output;
    }

    demo.send_signal(SIGTERM);
    const auto status = demo.wait_for_exit(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << demo.output_text();
    EXPECT_TRUE(viewer.wait_for("QIVA Service stopped", 10s)) << viewer.text();

    std::vector<Log_text> logs;
    logs.push_back(log_text("the demo's output", demo.output_text()));
    logs.push_back(log_text("DLT", viewer.text()));
    for (const auto& file : std::filesystem::directory_iterator(work.file("log"))) {
        logs.push_back(log_text(file.path().filename().string(), file_text(file.path())));
    }
    const auto daemon_log = std::find_if(logs.begin(), logs.end(), [](const Log_text& log) {
        return log.name == "qiva_service.log";
    });
    ASSERT_NE(daemon_log, logs.end());
    // The levels took effect: key replies were traced, as lengths.
    EXPECT_NE(daemon_log->text.find("\"1_length\":32"), std::string::npos);
    EXPECT_NE(daemon_log->text.find(" COM debug "), std::string::npos);

    for (const Secret& secret : secrets.all) {
        expect_nowhere(secret, logs);
    }

    // The store keeps its modes through the whole story.
    const std::filesystem::path store = work.file("tee-store");
    ASSERT_TRUE(std::filesystem::is_directory(store));
    std::vector<std::filesystem::path> entries{store};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
        entries.push_back(entry.path());
    }
    for (const auto& path : entries) {
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        const mode_t expected = S_ISDIR(info.st_mode) ? 0700 : 0600;
        EXPECT_EQ(info.st_mode & 07777, expected) << path;
        EXPECT_TRUE(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) << path;
    }
}

}  // namespace
