/*
 * Starts the trusted-application simulator and the service daemon as child processes, and stops
 * the daemon. Each start returns only after a ready line appears in the child's output; a timeout
 * is a test failure and gives null. The file also builds download containers from the example key
 * set with qiva-dlc, optionally renewed, and keeps the root key each one carries. From a key set
 * file it derives the reply payloads that a daemon holding that set should return, as
 * length-prefixed big-endian byte strings.
 */
#include "tests/someip/daemon_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/type_id_config.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::someip::testing {

using namespace std::chrono_literals;
using qiva::testing::built_program;
using qiva::testing::Child_process;
using qiva::testing::source_file;

std::string example_root_key_file() {
    return source_file("tests/dlc/vectors/root_key.bin");
}

std::unique_ptr<Child_process> start_tee_host(const Daemon_files& files, const std::string& socket,
                                              const std::vector<std::string>& extra_arguments) {
    // The fixed options come first and the caller's extra arguments are appended after them.
    std::vector<std::string> argv{built_program("tools/qiva-tee-sim/qiva-tee-sim"),
                                  "--socket",
                                  socket,
                                  "--storage",
                                  files.store.file("store"),
                                  "--root-key",
                                  example_root_key_file()};
    argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
    auto host = std::make_unique<Child_process>(argv, std::map<std::string, std::string>{});
    // The child's collected output goes with the failure, so the test log shows why the host never
    // became ready.
    if (!host->wait_for_output("qiva-tee-sim: ready on", 10s)) {
        ADD_FAILURE() << host->output_text();
        return nullptr;
    }
    return host;
}

std::unique_ptr<Child_process> start_daemon(const Daemon_files& files, const std::string& address,
                                            std::uint16_t port, const std::string& tee_socket,
                                            const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> variables{
        {"QIVA_PLATFORM_ADDRESS", address},
        {"QIVA_PLATFORM_SOMEIP_PORT", std::to_string(port)},
        {"QIVA_PLATFORM_TEE_SOCKET", tee_socket},
        {"QIVA_PLATFORM_STM_SOCKET", files.dir.file("stm.sock")},
        {"QIVA_PLATFORM_FS_ROOT", files.dir.path()},
        {"QIVA_PLATFORM_LOG_CONSOLE", "1"}};
    // Assigning through the map replaces any default above with the same name, so callers can
    // override as well as add.
    for (const auto& [name, value] : environment) {
        variables[name] = value;
    }
    auto daemon = std::make_unique<Child_process>(
        std::vector<std::string>{built_program("service/qiva_service")}, variables);
    if (!daemon->wait_for_output("QIVA service started", 30s)) {
        ADD_FAILURE() << daemon->output_text();
        return nullptr;
    }
    return daemon;
}

void stop_daemon(std::unique_ptr<Child_process>& daemon) {
    if (!daemon) {
        return;
    }
    daemon->send_signal(SIGTERM);
    const auto status = daemon->wait_for_exit(30s);
    // The optional status is empty when no exit comes within 30 seconds. Death by a signal also
    // fails, because WIFEXITED is false then.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << daemon->output_text();
    // The pointer is reset even when the exit check failed.
    daemon.reset();
}

Client_runtime start_client_runtime(const std::string& address) {
    ::setenv("QIVA_PLATFORM_ADDRESS", address.c_str(), 1);
    ::setenv("QIVA_PLATFORM_SOMEIP_PORT", "0", 1);
    Client_runtime client;
    client.runtime = std::make_unique<ac::com::runtime::Component_singleton>(false, "");
    // Each consumer transport is tested with dynamic_cast; if several are SOME/IP transports, the
    // last one found is kept.
    for (ac::com::Consumer_transport* transport : client.runtime->consumer_transports()) {
        if (auto* someip = dynamic_cast<Someip_transport*>(transport)) {
            client.transport = someip;
        }
    }
    EXPECT_NE(client.transport, nullptr) << "the runtime has no SOME/IP transport";
    return client;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty byte vector, because the stream has no buffer
    // contents to iterate.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tshark_decode(const std::string& capture_file,
                          const std::vector<std::string>& options) {
    // The -d options hand these TCP and UDP ports to tshark's SOME/IP dissector, so their traffic
    // decodes without dissector heuristics.
    std::vector<std::string> argv{"/usr/bin/tshark",
                                  "-r",
                                  capture_file,
                                  "-d",
                                  "tcp.port==30501,someip",
                                  "-d",
                                  "udp.port==30501,someip",
                                  "-d",
                                  "udp.port==30490,someip"};
    argv.insert(argv.end(), options.begin(), options.end());
    const qiva::testing::Run_result result = qiva::testing::run_program(argv);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::string output;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 matches only at the start, so this keeps every line that does not
        // begin with the prefix.
        if (line.rfind("Running as user", 0) != 0) {
            output += line + "\n";
        }
    }
    return output;
}

std::string Example_containers::key_set_file(int counter) const {
    return dir_.file("keyset_" + std::to_string(counter) + ".json");
}

Bytes Example_containers::build(int counter, const std::string& root_key, bool renewed) const {
    // The checked-in key set is the template; counter, data paths and, when renewed, versions and
    // data are rewritten before it is saved next to the container.
    nlohmann::json key_set =
        nlohmann::json::parse(std::ifstream(source_file("tests/dlc/vectors/keyset_full.json")));
    key_set["counter"] = counter;
    for (auto& entry : key_set["entries"]) {
        if (entry.contains("data_file")) {
            // Relative data_file names are made absolute so qiva-dlc finds them from any working
            // directory.
            entry["data_file"] =
                source_file("tests/dlc/vectors/" + entry["data_file"].get<std::string>());
        }
        if (renewed && entry["type_id"].get<int>() != core::kRootTypeId) {
            // Keeps the version in 1..0xFFFF and always changes it: 3 becomes 4, and 0xFFFF wraps
            // to 1.
            entry["version"] = entry["version"].get<int>() % 0xFFFF + 1;
            if (entry.contains("data")) {
                std::string data = entry["data"].get<std::string>();
                std::reverse(data.begin(), data.end());
                entry["data"] = data;
            }
        }
    }
    const std::string json = key_set_file(counter);
    std::ofstream(json) << key_set.dump();
    const std::string out = dir_.file("container_" + std::to_string(counter) + ".bin");
    const qiva::testing::Run_result built =
        qiva::testing::run_program({built_program("tools/qiva-dlc/qiva-dlc"), "build", "--root-key",
                                    root_key, "--keyset", json, "-o", out});
    EXPECT_EQ(built.exit_code, 0) << built.output;
    // The saved JSON is loaded and resolved again to reach the root entry's key material. If
    // several entries had the root type, the last one would overwrite next_root_file.
    const dlc::Key_set parsed = dlc::load_key_set(json);
    for (const dlc::Resolved_entry& entry :
         dlc::resolve_entries(parsed, dlc::read_root_key(root_key))) {
        if (entry.header.type_id == core::kRootTypeId) {
            std::ofstream(next_root_file(), std::ios::binary)
                .write(reinterpret_cast<const char*>(entry.material.data()),
                       static_cast<std::streamsize>(entry.material.size()));
        }
    }
    return read_file(out);
}

namespace {

// Most significant byte first, for example 0x2C60 gives 2C 60.
void append_be16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A four-byte big-endian length, for example 16 gives 00 00 00 10.
void append_length(Bytes& out, std::size_t length) {
    for (const unsigned shift : {24U, 16U, 8U, 0U}) {
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    }
}

template <typename Range>
void append(Bytes& out, const Range& bytes) {
    out.insert(out.end(), std::begin(bytes), std::end(bytes));
}

}  // namespace

Key_set_answers key_set_answers(const std::string& key_set_file, const std::string& root_key_file) {
    const dlc::Key_set key_set = dlc::load_key_set(key_set_file);
    const dlc::Root_key root_key = dlc::read_root_key(root_key_file);
    const std::vector<dlc::Resolved_entry> entries = dlc::resolve_entries(key_set, root_key);
    Key_set_answers answers;
    // A 16-byte length prefix comes before the hash.
    append_length(answers.verification_hash, 16);
    append(answers.verification_hash, dlc::compute_key_set_hash(key_set, entries, root_key));

    Bytes versions;
    // One four-byte pair per table id, in table order: the id and then its version, with 0 when
    // the key set has no entry of that type. An id with version 3 ends in 00 03.
    for (const std::uint16_t type_id : core::kTypeIdTable) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& e) { return e.header.type_id == type_id; });
        append_be16(versions, type_id);
        append_be16(versions, entry == entries.end() ? 0 : entry->header.version);
    }
    // The list starts with 00 and the table's size cast to one byte, then the total length of the
    // pairs, then the pairs.
    answers.key_list = {0x00, static_cast<std::uint8_t>(core::kTypeIdTable.size())};
    append_length(answers.key_list, versions.size());
    append(answers.key_list, versions);

    // Structure version and format, flags and reserved byte, the container's attributes.
    Bytes status{0x01, 0x30};
    // Each inner field has its own four-byte length: two bytes 80 00, then three bytes of
    // attributes followed by the attribute word.
    append_length(status, 2);
    append(status, Bytes{0x80, 0x00});
    append_length(status, 3);
    append(status, key_set.attributes);
    append_be16(status, key_set.attribute_word);
    // The whole structure is wrapped once more in an outer length prefix.
    append_length(answers.status, status.size());
    append(answers.status, status);

    // The counter is truncated to its low 16 bits and written big-endian.
    append_be16(answers.training_counter, key_set.counter);
    return answers;
}

bool operator==(const Key_set_answers& a, const Key_set_answers& b) {
    return a.verification_hash == b.verification_hash && a.key_list == b.key_list &&
           a.status == b.status && a.training_counter == b.training_counter;
}

std::ostream& operator<<(std::ostream& out, const Key_set_answers& answers) {
    // Lower-case hex with two digits per byte, for example 0x2C gives "2c".
    const auto hex = [](const Bytes& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (const std::uint8_t byte : bytes) {
            text += digits[byte >> 4U];
            text += digits[byte & 0x0FU];
        }
        return text;
    };
    return out << "hash " << hex(answers.verification_hash) << ", key list "
               << hex(answers.key_list) << ", status " << hex(answers.status) << ", counter "
               << hex(answers.training_counter);
}

}  // namespace qiva::someip::testing
