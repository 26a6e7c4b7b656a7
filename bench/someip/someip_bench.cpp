// Method calls through the whole SOME/IP transport: a client transport calls an echo service of
// the benchmark's own (offered through the binding's skeleton, on a runtime with its server
// transport) over TCP and UDP on 127.0.0.1. Against it, the floor: a plain blocking TCP
// ping-pong of the same message sizes between two threads of this program.
//
// Round trips report their median and 99th percentile (p50_us, p99_us); throughput runs keep 1
// or 16 calls outstanding and report calls per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "binding/skeleton.h"
#include "platform/com/component_singleton.h"
#include "platform/com/remote_service.h"
#include "platform/someip/header.h"
#include "platform/someip/someip_transport.h"

namespace {

using ac::com::cpp_binding::Method_call_processing_mode;
using ac::com::cpp_binding::Payload;
using Clock = std::chrono::steady_clock;

// The service name the skeleton offers under and the client looks up with handle_at;
// local_settings deploys it with instance "1", the same instance string the skeleton and handle_at
// use.
constexpr const char* echo_service = "qiva::bench::Echo";
// Method index that the skeleton binds Echo to and that every remote.call passes, so the two must
// stay equal.
constexpr std::uint16_t echo_method = 0;

struct Echo_interface {
    static constexpr const char* service_id = echo_service;
    static constexpr std::uint32_t port_description = 0x10000;  // 1 method, no events
};

// members() returns a tuple of member pointers to the reply's fields, here only data.
struct Echo_output {
    std::vector<std::uint8_t> data;
    static constexpr auto members() { return std::make_tuple(&Echo_output::data); }
};

class Echo_skeleton final : public ara::com::internal::skeleton::Skeleton<Echo_interface> {
public:
    // Offers instance "1" with method calls processed in parallel mode, binding echo_method to
    // Echo on this object.
    Echo_skeleton()
        : Skeleton("1", Method_call_processing_mode::parallel,
                   {ac::com::cpp_binding::skeleton::bind_method(echo_method, this,
                                                                &Echo_skeleton::Echo)}) {}
    // Withdraws the offer when the skeleton is destroyed, so resetting echo_ in Setup ends the
    // service.
    ~Echo_skeleton() override { StopOfferService(); }

    // Returns an already-ready future holding a copy of the request bytes. check_reply then
    // expects a 12-byte reply payload, the same size as echo_request.
    eb::com::Future<Echo_output> Echo(const std::vector<std::uint8_t>& data) {
        return eb::com::make_ready_future(Echo_output{data});
    }
};

qiva::someip::Transport_settings local_settings() {
    qiva::someip::Transport_settings settings;
    settings.address = "127.0.0.1";
    // Port 0 lets the system pick a free port; Setup reads the chosen one back through port().
    settings.port = 0;
    settings.deployment.add({echo_service, 0x7F01, {{"1", 1}}});
    return settings;
}

// The request of an 8-byte echo: a 32-bit length field and the bytes.
Payload echo_request() {
    return {0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
}

// The runtime with its server transport and the echo service, and a client transport.
class Setup {
public:
    // Order matters: the server's port is read before the transport is moved into the runtime, the
    // skeleton is offered only once the server transport is added, and the client needs that port
    // to build its handle before it opens the TCP and UDP connections.
    Setup() {
        auto server = std::make_unique<qiva::someip::Someip_transport>(local_settings(), pool());
        server_port_ = server->port();
        runtime_.add_transport(std::move(server));
        echo_ = std::make_unique<Echo_skeleton>();
        echo_->OfferService();
        client_ = std::make_unique<qiva::someip::Someip_transport>(local_settings(), pool());
        const auto handle = client_->handle_at(echo_service, "1", "127.0.0.1", server_port_);
        tcp_ = client_->connect(handle, qiva::someip::Protocol::tcp);
        udp_ = client_->connect(handle, qiva::someip::Protocol::udp);
    }
    // Connections go first, then the client transport, then the skeleton; runtime_ is declared
    // first, so it is destroyed after all of them.
    ~Setup() {
        tcp_.reset();
        udp_.reset();
        client_.reset();
        echo_.reset();
    }

    // Any protocol other than tcp yields the UDP connection.
    ac::com::Remote_service& remote(qiva::someip::Protocol protocol) {
        return protocol == qiva::someip::Protocol::tcp ? *tcp_ : *udp_;
    }

private:
    // Each call of the returned factory asks runtime_ for a pool of one thread; the lambda
    // captures this, so it must not outlive the Setup.
    qiva::someip::Someip_transport::Pool pool() {
        return [this] { return runtime_.get_thread_pool_factory().pool(1); };
    }

    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    std::uint16_t server_port_{0};
    std::unique_ptr<Echo_skeleton> echo_;
    std::unique_ptr<qiva::someip::Someip_transport> client_;
    std::unique_ptr<ac::com::Remote_service> tcp_;
    std::unique_ptr<ac::com::Remote_service> udp_;
};

// Set by main only around RunSpecifiedBenchmarks; the benchmark functions dereference it without a
// check.
Setup* setup = nullptr;

// Blocks until the reply arrives. A nonzero return code or a payload size other than 12 marks the
// run as failed, but the caller's loop keeps going.
void check_reply(eb::com::Future<ac::com::Method_reply> future, benchmark::State& state) {
    const ac::com::Method_reply reply = future.get();
    if (reply.return_code != 0 || reply.payload.size() != 12) {
        state.SkipWithError("wrong reply");
    }
}

// Sorts in place and picks by index: with 100 samples p50 is micros[50] and p99 is micros[99];
// with one sample both are micros[0]. The index stays below the sample count for any non-empty
// vector.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void round_trip(benchmark::State& state, qiva::someip::Protocol protocol) {
    ac::com::Remote_service& remote = setup->remote(protocol);
    // Made outside the timed loop, so the cost of the first exchange is not in the samples.
    check_reply(remote.call(echo_method, echo_request()), state);  // connects
    std::vector<double> micros;
    // 65536 slots, so push_back does not reallocate inside the timed loop unless the run exceeds
    // that many iterations.
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto begin = Clock::now();
        check_reply(remote.call(echo_method, echo_request()), state);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    report_percentiles(state, micros);
}

void BM_round_trip_tcp(benchmark::State& state) {
    round_trip(state, qiva::someip::Protocol::tcp);
}
void BM_round_trip_udp(benchmark::State& state) {
    round_trip(state, qiva::someip::Protocol::udp);
}

// Keeps `outstanding` calls in flight; one iteration is one completed call.
void throughput(benchmark::State& state, qiva::someip::Protocol protocol) {
    ac::com::Remote_service& remote = setup->remote(protocol);
    // 1 or 16, from the Arg values at registration.
    const auto outstanding = static_cast<std::size_t>(state.range(0));
    std::deque<eb::com::Future<ac::com::Method_reply>> in_flight;
    // The pipeline is filled before timing starts, so every iteration finds outstanding calls in
    // flight.
    for (std::size_t i = 0; i < outstanding; ++i) {
        in_flight.push_back(remote.call(echo_method, echo_request()));
    }
    for (auto _ : state) {
        // Waits on the oldest call first and issues a new one right after, keeping the count in
        // flight constant.
        check_reply(std::move(in_flight.front()), state);
        in_flight.pop_front();
        in_flight.push_back(remote.call(echo_method, echo_request()));
    }
    // The remaining replies are awaited but not checked, so none is still pending when the next
    // benchmark uses the same connection.
    for (auto& future : in_flight) {
        future.wait();
    }
    // kIsRate divides the iteration count by the elapsed time, which is wall time because of
    // UseRealTime.
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_throughput_tcp(benchmark::State& state) {
    throughput(state, qiva::someip::Protocol::tcp);
}
void BM_throughput_udp(benchmark::State& state) {
    throughput(state, qiva::someip::Protocol::udp);
}

// The floor: request and reply of the sizes a SOME/IP echo puts on the wire, over a plain
// blocking TCP connection between two threads, with TCP_NODELAY as the transport uses.
void BM_round_trip_plain_tcp(benchmark::State& state) {
    // The SOME/IP header plus the 12-byte request body, so both directions move as many bytes as
    // one echo.
    const std::size_t size = qiva::someip::header_size + echo_request().size();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose the port; getsockname writes it back into address,
    // which the client then connects to.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    const int on = 1;
    // One ping-pong of size bytes. The client sends first and the server receives first, and a
    // send or recv result of zero or less returns false, which is how the server loop ends.
    const auto exchange = [size](int fd, bool send_first) {
        std::vector<std::uint8_t> buffer(size);
        auto transfer = [&](bool sending) {
            std::size_t done = 0;
            // Stream sockets may move fewer bytes than asked, so each direction loops until size
            // bytes are done.
            while (done < size) {
                const ssize_t n = sending ? ::send(fd, buffer.data() + done, size - done, 0)
                                          : ::recv(fd, buffer.data() + done, size - done, 0);
                if (n <= 0) {
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            return true;
        };
        return send_first ? transfer(true) && transfer(false) : transfer(false) && transfer(true);
    };
    // Serves a single connection until exchange fails.
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        while (exchange(fd, false)) {
        }
        ::close(fd);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect");
    }
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto begin = Clock::now();
        if (!exchange(client, true)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    // The shutdown before it makes the server's recv return 0, so its loop ends and the join
    // returns.
    server.join();
    ::close(listener);
    report_percentiles(state, micros);
}

// Wall time, since the work runs on other threads and the CPU time of this thread would miss it.
BENCHMARK(BM_round_trip_plain_tcp)->UseRealTime();
BENCHMARK(BM_round_trip_tcp)->UseRealTime();
BENCHMARK(BM_round_trip_udp)->UseRealTime();
BENCHMARK(BM_throughput_tcp)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_throughput_udp)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

// Environment variables are set with overwrite 0, so values already set by the caller are kept.
int main(int argc, char** argv) {
    // The transports' own log lines would only interleave with the table.
    ::setenv("QIVA_PLATFORM_LOG_CONSOLE", "0", 0);
    ::setenv("QIVA_PLATFORM_LOG_DLT", "0", 0);
    benchmark::Initialize(&argc, argv);
    // Flags the benchmark library does not consume end the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // One Setup shared by every benchmark, built after argument parsing and destroyed when main
    // returns, after setup is cleared.
    Setup instance;
    setup = &instance;
    benchmark::RunSpecifiedBenchmarks();
    setup = nullptr;
    benchmark::Shutdown();
    return 0;
}
