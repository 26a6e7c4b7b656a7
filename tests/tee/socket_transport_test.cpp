// The socket transport against a real qiva-tee-sim process.
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "tee/socket_backend.h"
#include "tee/ta/ta_ids.h"
#include "tee/tee_backend.h"
#include "tee/tee_wire_codec.h"
#include "tests/tee/sim_process.h"
#include "tests/tee/ta_client.h"

namespace qiva::tee::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each test gets its own directory, a running host on a socket there and a socket backend pointed
// at it; SetUp asserts that the host reported ready and prints its output otherwise.
class SocketTransport : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<Sim_process>(socket_, storage_);
        ASSERT_TRUE(host_->ready()) << host_->output();
        guard_ = std::make_unique<Scoped_backend>(make_socket_backend(socket_.c_str()));
    }
    void restart_host() {
        // The old host is killed and reaped first, so the new one binds the same socket path and
        // reopens the same store.
        host_.reset();
        host_ = std::make_unique<Sim_process>(socket_, storage_);
        ASSERT_TRUE(host_->ready()) << host_->output();
    }

    // Declared before the paths that use it and destroyed after host_ and guard_, so the host is
    // gone before its directory is removed.
    Temp_dir dir_;
    const std::string socket_ = dir_.path() + "/run/tee.sock";
    const std::string storage_ = dir_.path() + "/store";
    std::unique_ptr<Sim_process> host_;
    std::unique_ptr<Scoped_backend> guard_;
};

// A raw connection for frames the TEEC functions would never send.
class Raw_connection {
public:
    explicit Raw_connection(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path stays terminated, because address was zeroed and at most its size minus one
        // bytes are copied.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // A 5 s receive time-out keeps receive and closed_by_host from hanging when the host
        // neither answers nor hangs up.
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Raw_connection() { ::close(fd_); }
    Raw_connection(const Raw_connection&) = delete;
    Raw_connection& operator=(const Raw_connection&) = delete;

    bool connected() const { return connected_; }
    void send(const Bytes& bytes) const { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    /// True when the host closed the connection (rather than answering or timing out).
    bool closed_by_host() const {
        std::uint8_t byte = 0;
        // recv returns 0 only on an orderly close; an answer byte gives 1 and a time-out gives -1,
        // both of which return false.
        return ::recv(fd_, &byte, 1, 0) == 0;
    }
    bool receive(wire::Response& response) const {
        std::uint8_t header_bytes[wire::kHeaderSize];
        wire::Header header;
        // MSG_WAITALL reads the full header, then exactly the body size it declares; a short read
        // or a failed decode returns false.
        if (::recv(fd_, header_bytes, sizeof header_bytes, MSG_WAITALL) !=
                static_cast<ssize_t>(sizeof header_bytes) ||
            !wire::decode_header(header_bytes, sizeof header_bytes, header)) {
            return false;
        }
        Bytes body(header.body_size);
        return ::recv(fd_, body.data(), body.size(), MSG_WAITALL) ==
                   static_cast<ssize_t>(body.size()) &&
               wire::decode_response(header, body.data(), body.size(), response);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

wire::Request open_request() {
    wire::Request request;
    request.kind = wire::Kind::open_session;
    request.uuid = ta::kTaUuid;
    request.operation.param_types = TEEC_VALUE_INPUT;
    request.operation.params[0].a = 11;
    return request;
}

TEST_F(SocketTransport, CommandsRoundTripWithMemrefsValuesAndShortBuffers) {
    Ta_client ta;
    ASSERT_EQ(ta.open_result(), TEEC_SUCCESS);
    const Bytes element = filled(4096, 0x3C);
    EXPECT_EQ(ta.set(600, 1, element), 0u);
    Bytes read;
    EXPECT_EQ(ta.get(600, 1, read), 0u);
    EXPECT_EQ(read, element);
    // The same get with a 100-byte buffer, too small for the 4096-byte element, gives 3 rather
    // than 0.
    EXPECT_EQ(ta.get(600, 1, read, 100), 3u);

    EXPECT_EQ(ta.notify(600, 1), TEEC_SUCCESS);
    const auto status = ta.key_status(0);  // null buffer: the short-buffer answer
    EXPECT_EQ(status.result, TEEC_ERROR_SHORT_BUFFER);
    EXPECT_EQ(status.counter, 2u);
    EXPECT_EQ(status.length, 116u);
    EXPECT_EQ(status.count, 4u);
    // The reported length of 116 is then used as the buffer size, and the full status comes back.
    EXPECT_EQ(ta.key_status(116).data.size(), 116u);

    // No block is stored yet in the fresh store, so the first read finds nothing.
    EXPECT_EQ(ta.read_block(read), TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(ta.write_block(filled(154, 2)), TEEC_SUCCESS);
    EXPECT_EQ(ta.read_block(read), TEEC_SUCCESS);
    EXPECT_EQ(read, filled(154, 2));

    // A client opened with 12 is refused by the trusted application itself, not by the transport.
    Ta_client refused(12);
    EXPECT_EQ(refused.open_result(), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(refused.open_origin(), TEEC_ORIGIN_TRUSTED_APP);
}

TEST_F(SocketTransport, ThreadsSharingOneSessionGetTheirOwnAnswers) {
    // The service polls the key status on the core's session while the core runs commands.
    Ta_client ta;
    ASSERT_EQ(ta.open_result(), TEEC_SUCCESS);
    std::atomic<int> wrong{0};
    // The poller and the loop below share one Ta_client; an answer delivered to the wrong thread
    // would show up as a wrong size, result or content.
    std::thread poller([&] {
        for (int i = 0; i < 100; ++i) {
            const auto status = ta.key_status(116);
            wrong += status.result != TEEC_SUCCESS || status.data.size() != 116u;
        }
    });
    for (std::uint8_t i = 0; i < 40; ++i) {
        Bytes read;
        // Each round writes 1 + i bytes of value i, so a get that received another round's answer
        // differs in length.
        wrong += ta.set(13, 1, filled(1 + i, i)) != 0u;
        wrong += ta.get(13, 1, read) != 0u || read != filled(1 + i, i);
    }
    poller.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SocketTransport, InputAboveTheTransportLimitIsRefusedLocally) {
    Ta_client ta;
    Bytes big(wire::kMaxMemrefSize + 1);
    TEEC_Operation operation{};
    // Parameter 1 is a temporary input memref (type 5 in the second nibble), the layout that the
    // write-block command 212 takes.
    operation.paramTypes = 0x0050;
    operation.params[1].tmpref = {big.data(), big.size()};
    std::uint32_t origin = 0;
    EXPECT_EQ(ta.invoke(212, operation, &origin), TEEC_ERROR_BAD_PARAMETERS);
    // TEEC_ORIGIN_API shows that the client library refused the call before anything was sent.
    EXPECT_EQ(origin, TEEC_ORIGIN_API);
    EXPECT_EQ(ta.write_block(filled(10, 1)), TEEC_SUCCESS);  // the session is still fine
}

TEST_F(SocketTransport, DefaultBackendUsesTheSocketFromTheEnvironment) {
    // The fixture's backend is dropped, so reset_backend builds the default one, which reads the
    // socket path from the variable set just before.
    guard_.reset();
    ASSERT_EQ(setenv("QIVA_PLATFORM_TEE_SOCKET", socket_.c_str(), 1), 0);
    reset_backend();
    Ta_client ta;
    EXPECT_EQ(ta.open_result(), TEEC_SUCCESS);
    unsetenv("QIVA_PLATFORM_TEE_SOCKET");
}

TEST_F(SocketTransport, MalformedFramesCloseOnlyTheirConnection) {
    const Bytes open = wire::encode_request(open_request());
    // patched copies the valid open frame and changes one byte; encoded builds a request, alters
    // it, and lets the encoder produce a frame the host must refuse.
    auto patched = [&open](std::size_t offset, std::uint8_t value) {
        Bytes frame = open;
        frame[offset] = value;
        return frame;
    };
    auto encoded = [](auto change) {
        wire::Request request = open_request();
        change(request);
        return wire::encode_request(request);
    };
    // Setting bytes 8 to 10 to 0xFF makes the declared body size far larger than the frame limit.
    Bytes oversized_body = open;
    oversized_body[8] = 0xFF;
    oversized_body[9] = 0xFF;
    oversized_body[10] = 0xFF;
    Bytes trailing = open;
    // One byte is appended, and the body size, whose low byte sits at offset 8, grows by one to
    // cover it, so the length agrees but the body carries a byte the request does not use.
    trailing.push_back(0);
    trailing[8] = static_cast<std::uint8_t>(trailing[8] + 1);
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"other magic", patched(0, 'X')},
        {"version 2", patched(4, 2)},
        {"unknown kind", patched(6, 9)},
        {"a response sent as request", patched(6, 0x81)},
        {"body above the limit", oversized_body},
        {"byte after the body", trailing},
        {"reserved parameter type",
         encoded([](wire::Request& r) { r.operation.param_types = 0x4; })},
        {"memref above 64 KiB", encoded([](wire::Request& r) {
             r.operation.param_types = TEEC_MEMREF_TEMP_OUTPUT;
             r.operation.params[0].size = wire::kMaxMemrefSize + 1;
         })},
        {"input shorter than its size", encoded([](wire::Request& r) {
             r.operation.param_types = TEEC_MEMREF_TEMP_INPUT;
             r.operation.params[0].size = 10;
             r.operation.params[0].contents = Bytes(5, 1);
         })},
        {"bits above the parameter types",
         encoded([](wire::Request& r) { r.operation.param_types = 0x10001; })},
        {"garbage", Bytes(64, 0xEE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each bad frame goes on a fresh connection, and after the host hangs up on it, a new
        // client must still open a session.
        Raw_connection raw(socket_);
        ASSERT_TRUE(raw.connected());
        raw.send(c.frame);
        EXPECT_TRUE(raw.closed_by_host());
        EXPECT_EQ(Ta_client().open_result(), TEEC_SUCCESS);  // the host serves on
    }
    // Half a frame and then silence or a hang-up does not block the others either.
    Raw_connection half(socket_);
    // Twenty bytes of a frame and nothing more; half stays open while the next client is served.
    half.send(Bytes(open.begin(), open.begin() + 20));
    EXPECT_EQ(Ta_client().open_result(), TEEC_SUCCESS);
}

TEST_F(SocketTransport, SessionsBelongToTheirConnection) {
    Raw_connection owner(socket_);
    owner.send(wire::encode_request(open_request()));
    wire::Response opened;
    ASSERT_TRUE(owner.receive(opened));
    ASSERT_EQ(opened.result, TEEC_SUCCESS);

    wire::Request lock;
    lock.kind = wire::Kind::invoke_command;
    lock.session_id = opened.session_id;
    lock.command_id = 209;
    lock.operation.param_types = TEEC_VALUE_INOUT;
    lock.operation.params[0].a = 1;
    Raw_connection stranger(socket_);
    // The stranger sends the owner's session id on its own connection and gets BAD_STATE instead
    // of the lock.
    stranger.send(wire::encode_request(lock));
    wire::Response refused;
    ASSERT_TRUE(stranger.receive(refused));
    EXPECT_EQ(refused.result, TEEC_ERROR_BAD_STATE);

    owner.send(wire::encode_request(lock));
    wire::Response granted;
    ASSERT_TRUE(owner.receive(granted));
    // b = 1 is the grant; after it, a second client's lock request is refused.
    EXPECT_EQ(granted.operation.params[0].b, 1u);
    Ta_client other;
    EXPECT_FALSE(other.update_lock(true).granted);
}

TEST_F(SocketTransport, ConnectionLostReleasesTheUpdateLockAndDropsItsChanges) {
    {
        Raw_connection owner(socket_);
        owner.send(wire::encode_request(open_request()));
        wire::Response opened;
        ASSERT_TRUE(owner.receive(opened));
        wire::Request lock;
        lock.kind = wire::Kind::invoke_command;
        lock.session_id = opened.session_id;
        lock.command_id = 209;
        lock.operation.param_types = TEEC_VALUE_INOUT;
        // Command 209 with a = 1 asks for the update lock, as in the test above.
        lock.operation.params[0].a = 1;
        owner.send(wire::encode_request(lock));
        wire::Response granted;
        ASSERT_TRUE(owner.receive(granted));
        ASSERT_EQ(granted.operation.params[0].b, 1u);
        wire::Request write_block;
        write_block.kind = wire::Kind::invoke_command;
        write_block.session_id = opened.session_id;
        // Command 212 writes the 154-byte block in parameter 1 while the lock is held.
        write_block.command_id = 212;
        write_block.operation.param_types =
            TEEC_PARAM_TYPES(TEEC_NONE, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE);
        write_block.operation.params[1].contents = filled(154, 0xB1);
        write_block.operation.params[1].size = 154;
        owner.send(wire::encode_request(write_block));
        wire::Response written;
        ASSERT_TRUE(owner.receive(written));
        ASSERT_EQ(written.result, TEEC_SUCCESS);
    }  // the client goes away without closing its session
    // The hang-up is queued before the new connection exists, and the host serves older
    // connections first, so the lock is free by the time the request is read, and what the
    // owner changed under it is gone.
    Ta_client other;
    EXPECT_TRUE(other.update_lock(true).granted);
    Bytes block;
    EXPECT_EQ(other.read_block(block), TEEC_ERROR_ITEM_NOT_FOUND);
}

TEST_F(SocketTransport, DeadHostGivesCommunicationErrorAtOnceAndARestartedOneServesAgain) {
    {
        Ta_client ta;
        ASSERT_EQ(ta.set(11, 1, filled(16, 5)), 0u);
        // The host is killed and reaped while the client's session and connection still exist.
        host_->signal(SIGKILL);
        host_->wait();
        const auto started = Clock::now();
        std::uint32_t origin = 0;
        TEEC_Operation operation{};
        // Value in-out in parameter 0 (type 3) with a = 1: the lock request of command 209.
        operation.paramTypes = 0x0003;
        operation.params[0].value.a = 1;
        EXPECT_EQ(ta.invoke(209, operation, &origin), TEEC_ERROR_COMMUNICATION);
        EXPECT_EQ(origin, TEEC_ORIGIN_COMMS);
        EXPECT_EQ(ta.invoke(209, operation, &origin), TEEC_ERROR_COMMUNICATION);
        EXPECT_EQ(Ta_client().open_result(), TEEC_ERROR_COMMUNICATION);
        // All three failures together take under a second, so none of them waited for a time-out.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    }
    restart_host();  // over the stale socket file the killed host left
    Ta_client ta;
    ASSERT_EQ(ta.open_result(), TEEC_SUCCESS);
    Bytes read;
    // The element stored before the kill is served by the restarted host from the same store.
    EXPECT_EQ(ta.get(11, 1, read), 0u);
    EXPECT_EQ(read, filled(16, 5));
}

TEST(SocketTransportNoHost, AbsentHostGivesCommunicationError) {
    Temp_dir dir;
    const std::string path = dir.path() + "/nobody.sock";
    // No file exists at the socket path, so opening fails at the connection and reports
    // TEEC_ORIGIN_COMMS.
    Scoped_backend guard(make_socket_backend(path.c_str()));
    Ta_client ta;
    EXPECT_EQ(ta.open_result(), TEEC_ERROR_COMMUNICATION);
    EXPECT_EQ(ta.open_origin(), TEEC_ORIGIN_COMMS);
}

TEST_F(SocketTransport, HungHostTimesOut) {
    // A 200 ms reply time-out instead of the default, so a stopped host fails the call quickly.
    Scoped_backend quick(make_socket_backend(socket_.c_str(), std::chrono::milliseconds(200)));
    Ta_client ta;
    ASSERT_EQ(ta.open_result(), TEEC_SUCCESS);
    // SIGSTOP freezes the host without closing its socket, so only the time-out can end the call.
    host_->signal(SIGSTOP);
    const auto started = Clock::now();
    EXPECT_EQ(ta.notify(3, 1), TEEC_ERROR_COMMUNICATION);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    host_->signal(SIGCONT);
    EXPECT_EQ(ta.notify(3, 1), TEEC_ERROR_COMMUNICATION);  // that session is gone for good
    // A new client on a new session is served once the host runs again.
    EXPECT_EQ(Ta_client().notify(3, 1), TEEC_SUCCESS);
}

TEST_F(SocketTransport, StoreSurvivesAKillDuringWrites) {
    // Each block carries its sequence number; a writer runs until the host is killed.
    std::mutex progress_mutex;
    std::condition_variable progressed;
    std::uint32_t acknowledged = 0;
    std::thread writer([&] {
        Ta_client ta;
        for (std::uint32_t sequence = 1;; ++sequence) {
            Bytes block(154, 0);
            // The sequence number fills the first four bytes in native byte order, and the read
            // below decodes it the same way.
            std::memcpy(block.data(), &sequence, sizeof sequence);
            if (ta.write_block(block) != TEEC_SUCCESS) {
                // The first failed write after the host is killed ends the writer.
                return;
            }
            const std::lock_guard<std::mutex> lock(progress_mutex);
            acknowledged = sequence;
            progressed.notify_all();
        }
    });
    {
        std::unique_lock<std::mutex> lock(progress_mutex);
        // Waits until at least 30 writes are acknowledged, so the kill lands in the middle of
        // steady writing; 20 s is the limit.
        ASSERT_TRUE(progressed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return acknowledged >= 30; }));
    }
    host_->signal(SIGKILL);
    host_->wait();
    // acknowledged is read after join without the lock, because join makes the writer's last
    // update visible.
    writer.join();
    restart_host();
    Ta_client ta;
    Bytes read;
    ASSERT_EQ(ta.read_block(read), TEEC_SUCCESS);
    std::uint32_t stored = 0;
    std::memcpy(&stored, read.data(), sizeof stored);
    // Every acknowledged write is on disk; at most the one in flight got there too.
    EXPECT_GE(stored, acknowledged);
    EXPECT_LE(stored, acknowledged + 1);
}

TEST(TeeSimCommandLine, AnswersHelpAndRefusesBadInputWithOneLine) {
    Temp_dir dir;
    const std::string short_key = dir.path() + "/short.key";
    std::ofstream(short_key) << "0123456789";
    const std::string not_socket = dir.path() + "/plain-file";
    std::ofstream(not_socket) << "x";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
        const char* text;
    } cases[] = {
        {"help", {"--help"}, 0, "usage: qiva-tee-sim"},
        {"unknown option", {"--port", "1"}, 2, "unknown argument '--port'"},
        {"missing value", {"--storage"}, 2, "option --storage needs a value"},
        {"short root key", {"--root-key", short_key}, 2, "must hold exactly 32 bytes"},
        {"missing root key file", {"--root-key", dir.path() + "/none"}, 2, "cannot read root key"},
        {"unknown kill step", {"--test-kill-at", "rename"}, 2, "bad --test-kill-at 'rename'"},
        {"kill at commit 0", {"--test-kill-at", "renamed:0"}, 2, "bad --test-kill-at"},
        {"kill at a negative commit", {"--test-kill-at", "start:-1"}, 2, "bad --test-kill-at"},
        {"socket path is a plain file",
         {"--socket", not_socket, "--storage", dir.path() + "/s"},
         1,
         "exists and is not a socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Tool_result result = run_tee_sim(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        // Help goes to stdout; every refusal is looked for on stderr.
        const std::string& text = c.exit_code == 0 ? result.out : result.err;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        if (c.exit_code != 0) {
            // Exactly one line: the first newline must be the last character, as in "bad\n", where
            // find gives 3 and the size minus one is also 3.
            EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        }
    }
}

TEST(TeeSimCommandLine, RefusesADamagedStoreAndASocketInUse) {
    Temp_dir dir;
    const std::string socket = dir.path() + "/tee.sock";
    const std::string storage = dir.path() + "/store";
    {
        Sim_process host(socket, storage);
        ASSERT_TRUE(host.ready());
        // A second instance on the socket the first one serves must refuse, even with other
        // storage.
        const Tool_result second =
            run_tee_sim({"--socket", socket, "--storage", dir.path() + "/b"});
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_NE(second.err.find("already serves"), std::string::npos) << second.err;
        host.signal(SIGTERM);
        // A raw status of 0 means a normal exit with code 0 after SIGTERM.
        EXPECT_EQ(host.wait(), 0);  // a clean stop
    }
    EXPECT_NE(access(socket.c_str(), F_OK), 0);  // and it took its socket file along
    // in|out opens the store without truncating it, and overwriting one byte at offset 60 makes
    // its checksum no longer match.
    std::fstream(storage + "/ta-store.bin", std::ios::in | std::ios::out | std::ios::binary)
            .seekp(60)
        << 'Z';
    const Tool_result damaged = run_tee_sim({"--socket", socket, "--storage", storage});
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_NE(damaged.err.find("is damaged (checksum mismatch)"), std::string::npos) << damaged.err;
}

}  // namespace
}  // namespace qiva::tee::test
