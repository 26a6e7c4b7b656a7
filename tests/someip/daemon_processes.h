// The daemon and its trusted-application host as child processes of a wire test, and the
// download containers the test feeds it: started with the test's own sockets and folders, at
// the address of its network namespace, and stopped in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/com/component_singleton.h"
#include "platform/someip/someip_transport.h"
#include "tests/someip/raw_peer.h"
#include "tests/support/child_process.h"

namespace qiva::someip::testing {

// Where one daemon and its host keep their sockets and files.
struct Daemon_files {
    qiva::testing::Temp_dir dir;
    // The trusted application syncs every change, so its store lives in memory.
    qiva::testing::Temp_dir store = qiva::testing::Temp_dir::in_memory();

    std::string tee_socket() const { return dir.file("tee.sock"); }
};

std::string example_root_key_file();

// qiva-tee-sim on `socket` with the store of `files` and the example root key; returns once it
// accepts connections (null, with a test failure, when it does not).
std::unique_ptr<qiva::testing::Child_process> start_tee_host(
    const Daemon_files& files, const std::string& socket,
    const std::vector<std::string>& extra_arguments = {});

// qiva_service at address:port, its trusted application at `tee_socket`, logging to the
// console; `environment` adds or overrides variables. Returns once it logs that it started
// (null, with a test failure, when it does not).
std::unique_ptr<qiva::testing::Child_process> start_daemon(
    const Daemon_files& files, const std::string& address, std::uint16_t port,
    const std::string& tee_socket, const std::map<std::string, std::string>& environment = {});

// SIGTERM and the orderly exit with 0 the daemon promises; resets the pointer.
void stop_daemon(std::unique_ptr<qiva::testing::Child_process>& daemon);

Bytes read_file(const std::string& path);

// tshark's decode of a capture with the deployment's SOME/IP ports, filtered and formatted by
// `options`; a failed run is a test failure. Its remark about running as root is left out.
std::string tshark_decode(const std::string& capture_file, const std::vector<std::string>& options);

// The communication runtime of a client at `address` (at a free port) and its SOME/IP
// transport, which is null, with a test failure, when the runtime has none.
struct Client_runtime {
    std::unique_ptr<ac::com::runtime::Component_singleton> runtime;
    Someip_transport* transport{nullptr};
};
Client_runtime start_client_runtime(const std::string& address);

// Containers of the example key set built by qiva-dlc in `dir`. Renewed, every item but the
// root key changes its version (and its bytes, where the key set carries them), so that each
// one is written again.
class Example_containers {
public:
    explicit Example_containers(const qiva::testing::Temp_dir& dir) : dir_(dir) {}

    // The container with this counter under `root_key`; the key set it carries stays in
    // key_set_file(counter), and the root key it carries (which protects the next one) in
    // next_root_file().
    Bytes build(int counter, const std::string& root_key, bool renewed = false) const;
    std::string key_set_file(int counter) const;
    std::string next_root_file() const { return dir_.file("next_root.bin"); }

private:
    const qiva::testing::Temp_dir& dir_;
};

// The answers of a daemon that holds a key set, verified and intact: ApplServices'
// verification hash, data identifier 2C60's key list, DiagServices' status (the corrupted flag
// clear) and training counter, as reply payloads.
struct Key_set_answers {
    Bytes verification_hash;
    Bytes key_list;
    Bytes status;
    Bytes training_counter;
};
Key_set_answers key_set_answers(const std::string& key_set_file, const std::string& root_key_file);
bool operator==(const Key_set_answers& a, const Key_set_answers& b);
std::ostream& operator<<(std::ostream& out, const Key_set_answers& answers);

}  // namespace qiva::someip::testing
