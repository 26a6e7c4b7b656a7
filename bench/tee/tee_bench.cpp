// Cost of one TEE command in-process and over the socket, and of the crypto profile itself.
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tee/in_process_backend.h"
#include "tee/socket_backend.h"
#include "tee/ta/crypto_profile.h"
#include "tee/ta/ta_ids.h"
#include "tee/ta/trusted_app.h"
#include "tee/tee_backend.h"
#include "tools/qiva-tee-sim/tee_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tee = qiva::tee;

// A scratch directory for one benchmark run. The destructor removes it together with everything
// written into it.
class Temp_store {
public:
    Temp_store() {
        std::string pattern = "/tmp/qiva-tee-bench-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX inside pattern's own buffer, so on success pattern
        // already holds the created name. On failure the fixed fallback path is used instead.
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp/qiva-tee-bench";
    }
    ~Temp_store() {
        std::error_code ignored;
        // The error_code overload of remove_all reports failure through ignored instead of
        // throwing, so the destructor cannot throw.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A session on whatever backend is installed.
class Session {
public:
    // The session opens against whichever backend is installed at this moment. in_process and
    // over_socket therefore install their Scoped_backend before constructing a Session.
    Session() {
        TEEC_InitializeContext(nullptr, &context_);
        TEEC_Operation operation{};
        operation.paramTypes = TEEC_VALUE_INPUT;
        operation.params[0].value.a = 11;
        TEEC_OpenSession(&context_, &session_, &tee::ta::kTaUuid, TEEC_LOGIN_PUBLIC, nullptr,
                         &operation, nullptr);
    }
    // The session is closed before the context that it was opened in is finalized.
    ~Session() {
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&context_);
    }
    // Returns params[3].value.b as the command's status and discards TEEC_InvokeCommand's own
    // result. The run_ bodies treat any nonzero value as failure.
    std::uint32_t job(std::uint32_t command, TEEC_Operation& operation) {
        TEEC_InvokeCommand(&session_, command, &operation, nullptr);
        return operation.params[3].value.b;
    }
    // Returns the transport-level TEEC result rather than the job status.
    TEEC_Result invoke(std::uint32_t command, TEEC_Operation& operation) {
        return TEEC_InvokeCommand(&session_, command, &operation, nullptr);
    }

private:
    TEEC_Context context_{};
    TEEC_Session session_{};
};

// Runs before timing starts in run_mac, so neither call is measured. Both statuses are ignored.
// The key is 32 bytes, each 7.
void prepare_mac_key(Session& session) {
    Bytes key(32, 7);
    TEEC_Operation set{};
    set.paramTypes = 0x3105;
    set.params[0].tmpref = {key.data(), key.size()};
    set.params[2].value = {30581, 1};
    session.job(176, set);
    TEEC_Operation valid{};
    valid.paramTypes = 0x3100;
    valid.params[2].value.a = 30581;
    session.job(179, valid);
}

// Only the loop is timed: one command per iteration, reusing the same 64-byte input and 32-byte
// output buffers. The break stops the run at the first failing iteration once SkipWithError has
// been recorded.
void run_mac(benchmark::State& state, Session& session) {
    prepare_mac_key(session);
    Bytes data(64, 1);
    Bytes mac(32);
    for (auto _ : state) {
        TEEC_Operation operation{};
        operation.paramTypes = 0x3365;
        operation.params[0].tmpref = {data.data(), data.size()};
        operation.params[1].tmpref = {mac.data(), mac.size()};
        operation.params[2].value = {30580, 1};
        if (session.job(182, operation) != 0) {
            state.SkipWithError("MAC job failed");
            break;
        }
    }
}

// A failure here is detected by the TEEC result, not by the job status that job reads.
void run_key_status(benchmark::State& state, Session& session) {
    Bytes buffer(116);
    for (auto _ : state) {
        TEEC_Operation operation{};
        operation.paramTypes = 0x2062;
        operation.params[1].tmpref = {buffer.data(), buffer.size()};
        if (session.invoke(211, operation) != TEEC_SUCCESS) {
            state.SkipWithError("key-status query failed");
            break;
        }
    }
}

// data[0] starts at 3 and wraps modulo 256 (255→0). Consecutive iterations therefore always
// differ, so every iteration pays for a store write.
void run_element_set(benchmark::State& state, Session& session) {
    Bytes data(32, 3);
    for (auto _ : state) {
        // New contents every time: a store file equal to the one on disk is not written.
        ++data[0];
        TEEC_Operation operation{};
        operation.paramTypes = 0x3105;
        operation.params[0].tmpref = {data.data(), data.size()};
        operation.params[2].value = {3, 1};
        if (session.job(176, operation) != 0) {
            state.SkipWithError("element set failed");
            break;
        }
    }
}

// The trusted application served on a socket by a thread of this process.
class Socket_host {
public:
    // Members are initialized in declaration order, not initializer order. store_ comes first, so
    // its directory exists before trusted_app_ and host_ build paths inside it.
    Socket_host()
        : trusted_app_(store_.path() + "/store", Bytes(32, 1)),
          host_(trusted_app_, store_.path() + "/tee.sock") {
        // On failure both ends are set to -1, so the destructor's write and close receive -1
        // rather than unset values.
        if (pipe(stop_) != 0) {
            stop_[0] = stop_[1] = -1;
        }
        // The server thread blocks in host_.run with the pipe's read end. A byte written to the
        // write end is its stop signal.
        server_ = std::thread([this] { host_.run(stop_[0]); });
        // The backend is given the same socket path that host_ serves.
        guard_ = std::make_unique<tee::Scoped_backend>(
            tee::make_socket_backend((store_.path() + "/tee.sock").c_str()));
    }
    // Order matters. First the backend is uninstalled, then the server is signalled and joined.
    // Only then are the pipe ends closed, so the thread never holds a closed descriptor. Members
    // are destroyed afterwards in reverse, and store_ removes the directory last.
    ~Socket_host() {
        guard_.reset();
        const char stop = 1;
        // The write's result is deliberately discarded.
        static_cast<void>(write(stop_[1], &stop, 1));
        server_.join();
        close(stop_[0]);
        close(stop_[1]);
    }

private:
    Temp_store store_;
    tee::ta::Trusted_app trusted_app_;
    tee::Tee_host host_;
    int stop_[2] = {-1, -1};
    std::thread server_;
    std::unique_ptr<tee::Scoped_backend> guard_;
};

// The loop body is a template argument, so each backend/body pair becomes its own benchmark
// function.
template <void (*Body)(benchmark::State&, Session&)>
void in_process(benchmark::State& state) {
    // Destruction runs in reverse order: session closes first, then the backend is uninstalled,
    // then the directory is removed.
    Temp_store store;
    tee::Scoped_backend guard(tee::make_in_process_backend(store.path(), Bytes(32, 1)));
    Session session;
    Body(state, session);
}

template <void (*Body)(benchmark::State&, Session&)>
void over_socket(benchmark::State& state) {
    Socket_host host;
    // Declared after host, so the session closes while the server thread is still running.
    Session session;
    Body(state, session);
}

void BM_InProcessMac(benchmark::State& state) {
    in_process<run_mac>(state);
}
void BM_InProcessKeyStatus(benchmark::State& state) {
    in_process<run_key_status>(state);
}
void BM_InProcessElementSetPersisted(benchmark::State& state) {
    in_process<run_element_set>(state);
}
void BM_SocketMac(benchmark::State& state) {
    over_socket<run_mac>(state);
}
void BM_SocketKeyStatus(benchmark::State& state) {
    over_socket<run_key_status>(state);
}

// Each iteration derives a key from 38 parameter bytes (six leading bytes plus the 32 appended)
// and 32 bytes of material. DoNotOptimize keeps the result from being discarded.
void BM_DeriveElliptic(benchmark::State& state) {
    Bytes params = {0, 0, 0, 1, 0, 32};
    const Bytes order = {0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                         0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    params.insert(params.end(), order.begin(), order.end());
    const Bytes material(32, 9);
    Bytes key;
    for (auto _ : state) {
        tee::crypto::derive_key(params, material, key);
        benchmark::DoNotOptimize(key.data());
    }
}

void BM_AesGcmDecryptContainer(benchmark::State& state) {
    const Bytes key(32, 1);
    const Bytes iv(12, 2);
    Bytes ciphertext;
    Bytes tag;
    // Encryption happens once, before timing, with empty additional data. The loop then measures
    // only decryption of the same 4000-byte ciphertext.
    tee::crypto::aes_gcm_encrypt(key, iv, {}, Bytes(4000, 3), ciphertext, tag);
    Bytes plaintext;
    for (auto _ : state) {
        tee::crypto::aes_gcm_decrypt(key, iv, {}, ciphertext, tag, plaintext);
        benchmark::DoNotOptimize(plaintext.data());
    }
    // This reports throughput. For example, 1000 iterations are recorded as 4,000,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4000);
}

}  // namespace

// Each registered function runs as a separate benchmark under the main that BENCHMARK_MAIN
// supplies.
BENCHMARK(BM_InProcessMac);
BENCHMARK(BM_InProcessKeyStatus);
BENCHMARK(BM_InProcessElementSetPersisted);
BENCHMARK(BM_SocketMac);
BENCHMARK(BM_SocketKeyStatus);
BENCHMARK(BM_DeriveElliptic);
BENCHMARK(BM_AesGcmDecryptContainer);

BENCHMARK_MAIN();
