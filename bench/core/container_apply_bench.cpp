// Time to apply a full 28-entry download container, and the number of trusted-application
// commands, store writes and fsyncs it takes: with the trusted application in this process and
// over the socket of a qiva-tee-sim host (when that program is built), each with its store on
// tmpfs (argument 0) and on disk under /var/tmp (argument 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/qiva_api.h"
#include "tee/in_process_backend.h"
#include "tee/ta/store_files.h"
#include "tee/tee_backend.h"
#include "tests/support/child_process.h"
#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/key_set.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Forwards to the real backend and counts the commands.
class Counting_backend : public qiva::tee::Backend {
public:
    // Only invoke_command is counted. Opening and closing sessions pass through uncounted, so
    // tee_commands_per_container counts command invocations only.
    explicit Counting_backend(std::unique_ptr<qiva::tee::Backend> inner)
        : inner_(std::move(inner)) {}
    TEEC_Result open_session(const TEEC_UUID& destination, std::uint32_t login_method,
                             TEEC_Operation& operation, std::uint32_t& session_id,
                             std::uint32_t& origin) override {
        return inner_->open_session(destination, login_method, operation, session_id, origin);
    }
    void close_session(std::uint32_t session_id) override { inner_->close_session(session_id); }
    TEEC_Result invoke_command(std::uint32_t session_id, std::uint32_t command_id,
                               TEEC_Operation& operation, std::uint32_t& origin) override {
        commands_.fetch_add(1);
        return inner_->invoke_command(session_id, command_id, operation, origin);
    }
    std::uint64_t commands() const { return commands_.load(); }

private:
    std::unique_ptr<qiva::tee::Backend> inner_;
    std::atomic<std::uint64_t> commands_{0};
};

// Counts the store's file replacements and the fsyncs they take.
struct Store_counts {
    std::atomic<std::uint64_t> writes{0};
    std::atomic<std::uint64_t> fsyncs{0};
};

// A write_synced counts one write and one fsync, and a sync_directory one more fsync. A file
// replacement followed by a directory sync therefore adds 1 write and 2 fsyncs.
class Counting_store_files final : public qiva::tee::ta::Forwarding_store_files {
public:
    explicit Counting_store_files(Store_counts& counts)
        : Forwarding_store_files(qiva::tee::ta::make_posix_store_files()), counts_(counts) {}
    bool write_synced(const std::string& path, const std::vector<std::uint8_t>& bytes) override {
        counts_.writes.fetch_add(1);
        counts_.fsyncs.fetch_add(1);
        return Forwarding_store_files::write_synced(path, bytes);
    }
    bool sync_directory(const std::string& directory) override {
        counts_.fsyncs.fetch_add(1);
        return Forwarding_store_files::sync_directory(directory);
    }

private:
    Store_counts& counts_;
};

// Byte i is 0x30 + i, truncated to 8 bits: byte 0 is 0x30, byte 5 is 0x35.
qiva::dlc::Root_key bench_root_key() {
    qiva::dlc::Root_key key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(0x30U + i);
    }
    return key;
}

// With a source, the entry is marked as derived from that item, and size is ignored, leaving data
// empty. Otherwise data holds size copies of the low byte of type_id + version: type 600 at
// version 3 gives 603, stored as 91.
qiva::dlc::Key_set_entry entry(std::uint16_t type_id, std::uint16_t version, std::uint8_t genus,
                               std::size_t size, std::optional<std::uint16_t> source = {}) {
    qiva::dlc::Key_set_entry result;
    result.type_id = type_id;
    result.version = version;
    result.genus = genus;
    if (source) {
        result.attributes = qiva::dlc::kDeriveAttribute;
        result.derive_from = source;
    } else {
        result.data.assign(size, static_cast<std::uint8_t>(type_id + version));
    }
    return result;
}

// A complete key set in which every item is renewed, so that nothing is skipped.
qiva::dlc::Key_set full_key_set(std::uint16_t counter, const qiva::dlc::Root_key& root) {
    qiva::dlc::Key_set set;
    const std::string vin = "WDB12345678901234";
    std::copy(vin.begin(), vin.end(), set.vin.begin());
    set.counter = counter;
    set.attributes = {1, 2, 3};
    set.attribute_word = 0x1234;
    qiva::dlc::Key_set_entry root_entry = entry(1, counter, 18, 32);
    root_entry.data.assign(root.begin(), root.end());
    set.entries.push_back(root_entry);
    set.entries.push_back(entry(3, counter, 17, 0, 1));
    set.entries.push_back(entry(10, counter, 18, 0, 1));
    set.entries.push_back(entry(11, counter, 33, 0, 1));
    const std::uint16_t rest[] = {12,  13,  14,  15,  99,  255, 256, 600, 601, 750, 751, 752,
                                  756, 757, 758, 759, 760, 761, 762, 763, 764, 767, 768, 769};
    const std::uint8_t genera[] = {17, 18, 1, 2};
    // Genera cycle through 17, 18, 1, 2. Genus 1 gets 200 bytes, the rest 32: rest[2] = 14 gets
    // genus 1 and 200 bytes, rest[4] = 99 gets genus 17 and 32 bytes.
    for (std::size_t i = 0; i < std::size(rest); ++i) {
        const std::uint8_t genus = genera[i % std::size(genera)];
        set.entries.push_back(entry(rest[i], counter, genus, genus == 1 ? 200 : 32));
    }
    return set;
}

// A run skipped before its first iteration reports 0 instead of dividing by zero.
double per_container(const benchmark::State& state, std::uint64_t total) {
    return state.iterations() == 0
               ? 0.0
               : static_cast<double>(total) / static_cast<double>(state.iterations());
}

// A raw pointer to the counter is kept because ownership moves into the guard. The guard is built
// before qiva_init, and qiva_deinit runs while it is still in scope.
void apply_containers(benchmark::State& state, std::unique_ptr<qiva::tee::Backend> backend,
                      const qiva::dlc::Root_key& root, const Store_counts* store = nullptr) {
    auto counting = std::make_unique<Counting_backend>(std::move(backend));
    Counting_backend* counter = counting.get();
    qiva::tee::Scoped_backend guard(std::move(counting));
    qiva_init();
    std::uint16_t container_counter = 1;
    std::uint64_t applied = 0;
    std::uint64_t writes = 0;
    std::uint64_t fsyncs = 0;
    for (auto _ : state) {
        // Building the container and reading the counters happen with timing paused, so each
        // iteration times libQIVA_HandleDlc alone.
        state.PauseTiming();
        qiva::dlc::Nonce nonce{};
        // The nonce bytes and the key-set counter both follow container_counter, so every
        // container is new. With 50 iterations, the counter runs 1 to 50.
        nonce.fill(static_cast<std::uint8_t>(container_counter));
        const Bytes container =
            qiva::dlc::build_container(full_key_set(container_counter, root), root, nonce);
        ++container_counter;
        // Counts are taken as differences around each call, so commands and writes from qiva_init
        // before the loop are left out.
        const std::uint64_t before = counter->commands();
        const std::uint64_t writes_before = store != nullptr ? store->writes.load() : 0;
        const std::uint64_t fsyncs_before = store != nullptr ? store->fsyncs.load() : 0;
        state.ResumeTiming();
        const Qiva_result result =
            libQIVA_HandleDlc(container.data(), static_cast<std::uint32_t>(container.size()));
        state.PauseTiming();
        // SkipWithError requires leaving the loop. Timing is paused here, so nothing after the
        // refusal is timed.
        if (result != QIVA_OK) {
            state.SkipWithError("container refused");
            break;
        }
        applied += counter->commands() - before;
        if (store != nullptr) {
            writes += store->writes.load() - writes_before;
            fsyncs += store->fsyncs.load() - fsyncs_before;
        }
        state.ResumeTiming();
    }
    state.counters["tee_commands_per_container"] = per_container(state, applied);
    if (store != nullptr) {
        state.counters["store_writes_per_container"] = per_container(state, writes);
        state.counters["fsyncs_per_container"] = per_container(state, fsyncs);
    }
    qiva_deinit();
}

// tmpfs, or a disk file system where every fsync reaches the device.
std::string make_storage_dir(bool on_disk) {
    // On disk, the base is /var/tmp; otherwise it is /dev/shm if it exists, else /tmp. mkdtemp
    // replaces the trailing XXXXXX in place, and an empty string comes back when it fails.
    std::string base = on_disk                                     ? "/var/tmp"
                       : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                   : "/tmp";
    std::string path = base + "/qiva-core-bench-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        return {};
    }
    return path;
}

void BM_ApplyFullContainerInProcess(benchmark::State& state) {
    // Argument 0 selects tmpfs, any other value disk. counts is declared before the backend that
    // holds a reference to it and outlives apply_containers, inside which the backend is released.
    const std::string dir = make_storage_dir(state.range(0) != 0);
    const qiva::dlc::Root_key root = bench_root_key();
    Store_counts counts;
    apply_containers(state,
                     qiva::tee::make_in_process_backend(
                         dir + "/ta", std::vector<std::uint8_t>(root.begin(), root.end()),
                         std::make_unique<Counting_store_files>(counts)),
                     root, &counts);
    std::filesystem::remove_all(dir);
}

void BM_ApplyFullContainerOverSocket(benchmark::State& state) {
    // A QIVA_BINARY_DIR already set is kept. Otherwise the build directory compiled into the bench
    // is set before built_program is asked for the host.
    if (std::getenv("QIVA_BINARY_DIR") == nullptr) {
        ::setenv("QIVA_BINARY_DIR", QIVA_BENCH_BINARY_DIR, 0);
    }
    const std::string program = qiva::testing::built_program("tools/qiva-tee-sim/qiva-tee-sim");
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("qiva-tee-sim is not built");
        return;
    }
    const std::string dir = make_storage_dir(state.range(0) != 0);
    const qiva::dlc::Root_key root = bench_root_key();
    {
        // The inner block closes the stream, so the key file is complete before the host is
        // started and reads it.
        std::ofstream key_file(dir + "/root.key", std::ios::binary);
        key_file.write(reinterpret_cast<const char*>(root.data()),
                       static_cast<std::streamsize>(root.size()));
    }
    const std::string socket = dir + "/tee.sock";
    {
        // The block ends the host's Child_process before remove_all deletes the directory holding
        // its socket and store.
        qiva::testing::Child_process host({program, "--socket", socket, "--storage", dir + "/store",
                                           "--root-key", dir + "/root.key"},
                                          {{"QIVA_PLATFORM_LOG_CONSOLE", "0"}});
        // The host has up to 10 seconds to print "ready on". Otherwise the run is skipped and no
        // container is applied.
        if (!host.wait_for_output("ready on", std::chrono::seconds(10))) {
            state.SkipWithError("qiva-tee-sim did not start");
        } else {
            // No store counts are passed, since the store's writes happen in the host process.
            // Only tee_commands_per_container is reported here.
            apply_containers(state, qiva::tee::make_socket_backend(socket.c_str()), root);
        }
    }
    std::filesystem::remove_all(dir);
}

// Each iteration renews the whole key set; the counter allows a bounded number of them.
BENCHMARK(BM_ApplyFullContainerInProcess)
    ->ArgName("on_disk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);
// Same arguments and the same fixed 50 iterations as the in-process run, so both apply containers
// with counters 1 through 50.
BENCHMARK(BM_ApplyFullContainerOverSocket)
    ->ArgName("on_disk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
