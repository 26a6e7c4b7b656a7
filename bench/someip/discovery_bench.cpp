// The daemon measured from outside on the plain host, with discovery by unicast to this
// program as the daemon's only peer:
//
// - session_to_last_offer: from the moment the daemon's trusted-application session is open
//   (the host's answer to its first open-session request, seen on a relay this program puts
//   between daemon and qiva-tee-sim) to the first offer of the last of its thirteen services
//   (seen on this program's discovery port). Median and maximum over several starts.
// - idle CPU: the daemon's CPU time while it idles with discovery running, against a bare
//   process started from this program that wakes as often (a Unix-socket round trip and a
//   UDP datagram once a second), measured over the same window. Both from the kernel's
//   per-thread run times (/proc/PID/task/*/schedstat).
// - container end to end: a client on an address of this program's own applies containers
//   through routine C00A (Start, then RequestResults) to the daemon connected straight to
//   qiva-tee-sim, the store on tmpfs or on disk (/var/tmp); median per container. The floor,
//   measured in the same run: the trusted-application commands one container takes (counted,
//   with their sizes, on the relay in a run before) as a blocking Unix-socket ping-pong of the
//   same sizes, plus the same crypto in this process (container key, decryption and checks,
//   derived keys, key-set hash). The daemon's VmRSS and VmHWM idle and after the containers.
//
// Usage: discovery_bench [--starts=N] [--idle_seconds=S] [--containers=N]
//        [Google Benchmark options]
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "binding/codec.h"
#include "platform/com/remote_service.h"
#include "platform/com/static_thread_pool.h"
#include "platform/someip/sd/sd_message.h"
#include "platform/someip/someip_transport.h"
#include "tee/tee_wire_codec.h"
#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/container_reader.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"
#include "tools/qiva-dlc/root_key.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t offered_services = 13;
constexpr std::uint16_t first_service = 0x4301;  // the daemon's services lie in 0x4301..0x4360
constexpr std::uint16_t last_service = 0x4360;

int starts = 5;
int idle_seconds = 10;
int containers_per_run = 50;
std::string build_dir;  // QIVA_BINARY_DIR, or the directory above this program's
std::string source_dir = QIVA_BENCH_SOURCE_DIR;

void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

sockaddr_in inet_address(const std::string& text, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    return address;
}

// 127.<net>.<a>.<b>, with a and b from the process id, so that runs in parallel stay apart.
std::string own_address(int net) {
    const auto id = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(net) + "." + std::to_string(id / 250U % 250U + 1U) + "." +
           std::to_string(id % 250U + 1U);
}

class Temp_dir {
public:
    Temp_dir() {
        char pattern[] = "/tmp/qiva-discovery-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            fail("mkdtemp");
        }
        path_ = pattern;
    }
    ~Temp_dir() { static_cast<void>(std::system(("rm -rf '" + path_ + "'").c_str())); }
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A child process with extra environment, its output discarded.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (env.count(text.substr(0, text.find('='))) == 0) {
                environment.push_back(text);
            }
        }
        for (const auto& [name, value] : env) {
            environment.push_back(name + "=" + value);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int result = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) {
            errno = result;
            fail("cannot start " + argv[0]);
        }
    }
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_{-1};
};

// CPU time of the threads of a process so far: of every thread, or of those with that name.
std::chrono::nanoseconds cpu_time(pid_t pid, const std::string& thread_name = "") {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::chrono::nanoseconds total{0};
    DIR* directory = ::opendir(tasks.c_str());
    if (directory == nullptr) {
        return total;
    }
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string name;
        std::getline(std::ifstream(tasks + "/" + entry->d_name + "/comm"), name);
        if (!thread_name.empty() && name != thread_name) {
            continue;
        }
        std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
        long long on_cpu = 0;
        if (schedstat >> on_cpu) {
            total += std::chrono::nanoseconds(on_cpu);
        }
    }
    ::closedir(directory);
    return total;
}

// The readiness messages of the daemon (READY=1 once its runtime stands).
class Notify_socket {
public:
    explicit Notify_socket(const std::string& path)
        : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), path_(path) {
        const sockaddr_un address = unix_address(path);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            fail("bind " + path);
        }
    }
    ~Notify_socket() { ::close(fd_); }
    Notify_socket(const Notify_socket&) = delete;
    Notify_socket& operator=(const Notify_socket&) = delete;
    const std::string& path() const { return path_; }
    // Drops the messages of a daemon that went before.
    void drain() {
        char buffer[256];
        while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, 100) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0 && std::string(buffer, static_cast<std::size_t>(got)).find(text) !=
                               std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    int fd_;
    std::string path_;
};

// Forwards the daemon's trusted-application connections to qiva-tee-sim and notes when the
// host answers an open-session request.
class Tee_relay {
public:
    Tee_relay(std::string listen_path, std::string host_path)
        : host_path_(std::move(host_path)),
          listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_un address = unix_address(listen_path);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            fail("relay on " + listen_path);
        }
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~Tee_relay() {
        stopping_ = true;
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(relay_mutex_);
            for (const int fd : fds_) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        for (std::thread& pump : pumps_) {
            pump.join();
        }
        for (const int fd : fds_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    Tee_relay(const Tee_relay&) = delete;
    Tee_relay& operator=(const Tee_relay&) = delete;

    std::optional<Clock::time_point> first_session_open_since(Clock::time_point since) {
        std::lock_guard<std::mutex> lock(relay_mutex_);
        for (const Clock::time_point opened : session_opens_) {
            if (opened >= since) {
                return opened;
            }
        }
        return std::nullopt;
    }

    // Notes the size of every frame each way from now on, until recorded() hands them out.
    void record() {
        std::lock_guard<std::mutex> lock(relay_mutex_);
        recording_ = true;
        request_sizes_.clear();
        response_sizes_.clear();
    }
    // The commands since record(): request and response sizes, whole frames.
    std::vector<std::pair<std::size_t, std::size_t>> recorded() {
        std::lock_guard<std::mutex> lock(relay_mutex_);
        recording_ = false;
        std::vector<std::pair<std::size_t, std::size_t>> commands;
        for (std::size_t i = 0; i < std::min(request_sizes_.size(), response_sizes_.size()); ++i) {
            commands.emplace_back(request_sizes_[i], response_sizes_[i]);
        }
        return commands;
    }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd watched{listener_, POLLIN, 0};
            if (::poll(&watched, 1, 50) <= 0) {
                continue;
            }
            const int daemon = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int host = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un address = unix_address(host_path_);
            if (daemon < 0 ||
                ::connect(host, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(daemon);
                ::close(host);
                continue;
            }
            std::lock_guard<std::mutex> lock(relay_mutex_);
            fds_.push_back(daemon);
            fds_.push_back(host);
            pumps_.emplace_back([this, daemon, host] { pump(daemon, host, false); });
            pumps_.emplace_back([this, daemon, host] { pump(host, daemon, true); });
        }
    }
    // Copies one direction and reads the frames' headers on the way.
    void pump(int from, int to, bool from_host) {
        std::vector<std::uint8_t> frame;  // the header being read, from the host
        std::size_t body_left = 0;
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            const auto size = static_cast<std::size_t>(got);
            watch_frames(buffer, size, frame, body_left, from_host);
            std::size_t written = 0;
            while (written < size) {
                const ssize_t put = ::write(to, buffer + written, size - written);
                if (put <= 0) {
                    return;
                }
                written += static_cast<std::size_t>(put);
            }
        }
        ::shutdown(to, SHUT_WR);
    }
    void watch_frames(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& frame,
                      std::size_t& body_left, bool from_host) {
        for (std::size_t at = 0; at < size;) {
            if (body_left > 0) {
                const std::size_t skip = std::min(body_left, size - at);
                body_left -= skip;
                at += skip;
                continue;
            }
            frame.push_back(data[at++]);
            if (frame.size() < qiva::tee::wire::kHeaderSize) {
                continue;
            }
            qiva::tee::wire::Header header;
            if (qiva::tee::wire::decode_header(frame.data(), frame.size(), header)) {
                body_left = header.body_size;
                std::lock_guard<std::mutex> lock(relay_mutex_);
                if (from_host && header.response &&
                    header.kind == qiva::tee::wire::Kind::open_session) {
                    session_opens_.push_back(Clock::now());
                }
                if (recording_) {
                    (from_host ? response_sizes_ : request_sizes_)
                        .push_back(qiva::tee::wire::kHeaderSize + header.body_size);
                }
            }
            frame.clear();
        }
    }

    const std::string host_path_;
    const int listener_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex relay_mutex_;  // guards fds_, pumps_, session_opens_ and the recording
    std::vector<int> fds_;
    std::vector<std::thread> pumps_;
    std::vector<Clock::time_point> session_opens_;
    bool recording_{false};
    std::vector<std::size_t> request_sizes_;
    std::vector<std::size_t> response_sizes_;
};

// This program's discovery port: notes when each service was first offered to it.
class Offer_listener {
public:
    Offer_listener(const std::string& own, std::string daemon)
        : daemon_(std::move(daemon)), fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = inet_address(own, qiva::someip::sd::sd_port);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            fail("bind " + own + ":30490");
        }
        receiver_ = std::thread([this] { receive_loop(); });
    }
    ~Offer_listener() {
        stopping_ = true;
        receiver_.join();
        ::close(fd_);
    }
    Offer_listener(const Offer_listener&) = delete;
    Offer_listener& operator=(const Offer_listener&) = delete;

    void clear() {
        std::lock_guard<std::mutex> lock(offers_mutex_);
        first_offer_.clear();
    }
    // The first offer of the last service offered, once all are.
    std::optional<Clock::time_point> last_first_offer() {
        std::lock_guard<std::mutex> lock(offers_mutex_);
        if (first_offer_.size() < offered_services) {
            return std::nullopt;
        }
        Clock::time_point last{};
        for (const auto& [service, at] : first_offer_) {
            last = std::max(last, at);
        }
        return last;
    }

private:
    void receive_loop() {
        std::vector<std::uint8_t> buffer(65536);
        while (!stopping_) {
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, 50) <= 0) {
                continue;
            }
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&sender), &length);
            const Clock::time_point now = Clock::now();
            qiva::someip::sd::Sd_message message;
            if (got <= 0 || sender.sin_addr.s_addr != inet_address(daemon_, 0).sin_addr.s_addr ||
                qiva::someip::sd::decode(buffer.data(), static_cast<std::size_t>(got), message) !=
                    qiva::someip::sd::Message_error::none) {
                continue;
            }
            std::lock_guard<std::mutex> lock(offers_mutex_);
            for (const qiva::someip::sd::Entry& entry : message.entries) {
                if (entry.type ==
                        static_cast<std::uint8_t>(qiva::someip::sd::Entry_type::offer_service) &&
                    entry.ttl != 0 && entry.service >= first_service &&
                    entry.service <= last_service) {
                    first_offer_.try_emplace(entry.service, now);
                }
            }
        }
    }

    const std::string daemon_;
    const int fd_;
    std::atomic<bool> stopping_{false};
    std::thread receiver_;
    std::mutex offers_mutex_;  // guards first_offer_
    std::map<std::uint16_t, Clock::time_point> first_offer_;
};

// Answers whatever arrives on a Unix socket with the same bytes.
class Echo_server {
public:
    explicit Echo_server(const std::string& path)
        : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_un address = unix_address(path);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            fail("echo on " + path);
        }
        thread_ = std::thread([this] {
            pollfd watched{listener_, POLLIN, 0};
            while (!stopping_ && ::poll(&watched, 1, 50) <= 0) {
            }
            if (stopping_) {
                return;
            }
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            char buffer[64];
            ssize_t got = 0;
            while ((got = ::read(connection_, buffer, sizeof buffer)) > 0) {
                static_cast<void>(::write(connection_, buffer, static_cast<std::size_t>(got)));
            }
        });
    }
    ~Echo_server() {
        stopping_ = true;
        if (connection_ >= 0) {
            ::shutdown(connection_, SHUT_RDWR);
        }
        thread_.join();
        ::close(connection_);
        ::close(listener_);
    }
    Echo_server(const Echo_server&) = delete;
    Echo_server& operator=(const Echo_server&) = delete;

private:
    const int listener_;
    std::atomic<int> connection_{-1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Sleeps to the next whole second after `next`, shifted by `phase`.
void sleep_to_next(timespec& next) {
    next.tv_sec += 1;
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

// The bare process wakes as often as the daemon does and for the same two reasons, each on a
// thread of its own as there: a round trip on a Unix socket once a second (the daemon's
// key-status poll) and, half a second apart from it, a datagram of a cyclic offer's size to a
// socket that takes it (discovery's offer to its peer).
int bare_idle(const std::string& echo_path, const std::string& udp_address) {
    const int stream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un echo = unix_address(echo_path);
    if (::connect(stream, reinterpret_cast<const sockaddr*>(&echo), sizeof echo) != 0) {
        return 1;
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    std::thread sender([start, udp_address] {
        const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sink = inet_address(udp_address, qiva::someip::sd::sd_port);
        std::uint8_t offer[396] = {};
        timespec next = start;
        next.tv_nsec += 500'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            next.tv_sec += 1;
        }
        for (;;) {
            sleep_to_next(next);
            ::sendto(datagram, offer, sizeof offer, 0, reinterpret_cast<const sockaddr*>(&sink),
                     sizeof sink);
        }
    });
    sender.detach();  // ends with the process, which is killed
    std::uint8_t request[64] = {1, 2, 3, 4, 5, 6, 7, 8};
    timespec next = start;
    for (;;) {
        sleep_to_next(next);
        if (::write(stream, request, sizeof request) != sizeof request ||
            ::read(stream, request, sizeof request) <= 0) {
            return 0;
        }
    }
}

// qiva-tee-sim and the relay, the daemon's settings and this program's discovery port.
class Bench_setup {
public:
    // The trusted application's store goes into a folder under `store_parent`.
    explicit Bench_setup(const std::string& store_parent = "/dev/shm")
        : store_(store_parent + "/qiva-discovery-bench-" + std::to_string(::getpid())),
          daemon_address_(own_address(93)),
          own_address_(own_address(94)),
          notify_(dir_.file("notify.sock")),
          listener_(own_address_, daemon_address_) {
        static_cast<void>(std::system(("rm -rf '" + store_ + "'").c_str()));
        tee_ = std::make_unique<Process>(
            std::vector<std::string>{build_dir + "/tools/qiva-tee-sim/qiva-tee-sim", "--socket",
                                     dir_.file("tee.sock"), "--storage", store_, "--root-key",
                                     source_dir + "/tests/dlc/vectors/root_key.bin"},
            std::map<std::string, std::string>{});
        for (int wait = 0; wait < 100 && ::access(dir_.file("tee.sock").c_str(), F_OK) != 0;
             ++wait) {
            std::this_thread::sleep_for(20ms);
        }
        relay_ = std::make_unique<Tee_relay>(dir_.file("relay.sock"), dir_.file("tee.sock"));
    }

    // Through the relay by default; `direct` connects it to qiva-tee-sim itself.
    std::unique_ptr<Process> start_daemon(bool direct = false, std::uint16_t port = 0) {
        return std::make_unique<Process>(
            std::vector<std::string>{build_dir + "/service/qiva_service"},
            std::map<std::string, std::string>{
                {"QIVA_PLATFORM_ADDRESS", daemon_address_},
                {"QIVA_PLATFORM_SOMEIP_PORT", std::to_string(port)},
                {"QIVA_PLATFORM_SD_MULTICAST", "0"},
                {"QIVA_PLATFORM_SD_PEERS", own_address_},
                {"QIVA_PLATFORM_TEE_SOCKET", dir_.file(direct ? "tee.sock" : "relay.sock")},
                {"QIVA_PLATFORM_STM_SOCKET", dir_.file("stm.sock")},
                {"QIVA_PLATFORM_FS_ROOT", dir_.path()},
                {"QIVA_PLATFORM_LOG_CONSOLE", "0"},
                {"NOTIFY_SOCKET", notify_.path()}});
    }

    Temp_dir dir_;
    const std::string store_;
    const std::string daemon_address_;
    const std::string own_address_;
    Notify_socket notify_;
    Offer_listener listener_;
    std::unique_ptr<Process> tee_;
    std::unique_ptr<Tee_relay> relay_;

    ~Bench_setup() {
        relay_.reset();
        tee_.reset();
        static_cast<void>(std::system(("rm -rf '" + store_ + "'").c_str()));
    }
    Bench_setup(const Bench_setup&) = delete;
    Bench_setup& operator=(const Bench_setup&) = delete;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_session_open_to_last_offer(benchmark::State& state) {
    Bench_setup setup;
    std::vector<double> millis;
    for (auto _ : state) {
        for (int start = 0; start < starts; ++start) {
            setup.listener_.clear();
            const Clock::time_point launched = Clock::now();
            std::unique_ptr<Process> daemon = setup.start_daemon();
            std::optional<Clock::time_point> last;
            const auto deadline = Clock::now() + 10s;
            while (!(last = setup.listener_.last_first_offer()) && Clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            const auto opened = setup.relay_->first_session_open_since(launched);
            if (!last || !opened) {
                state.SkipWithError("the daemon did not open its session and offer everything");
                return;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(*last - *opened).count());
            daemon->stop();
        }
    }
    state.counters["median_ms"] = median(millis);
    state.counters["max_ms"] = *std::max_element(millis.begin(), millis.end());
    state.counters["starts"] = static_cast<double>(millis.size());
}

void BM_idle_cpu(benchmark::State& state) {
    Bench_setup setup;
    Echo_server echo(setup.dir_.file("echo.sock"));
    for (auto _ : state) {
        std::unique_ptr<Process> daemon = setup.start_daemon();
        Process bare(
            {"/proc/self/exe", "--bare-idle", setup.dir_.file("echo.sock"), setup.own_address_},
            {});
        // Past the start-up: offers in their cyclic phase, the searches at start given up.
        if (!setup.notify_.wait_for("READY=1", 10s)) {
            state.SkipWithError("the daemon did not start");
            return;
        }
        std::this_thread::sleep_for(6s);
        const auto daemon_before = cpu_time(daemon->pid());
        const auto io_before = cpu_time(daemon->pid(), "someip-io");
        const auto dlt_before = cpu_time(daemon->pid(), "dlt_housekeeper");
        const auto bare_before = cpu_time(bare.pid());
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const double daemon_us =
            std::chrono::duration<double, std::micro>(cpu_time(daemon->pid()) - daemon_before)
                .count() /
            idle_seconds;
        const double bare_us =
            std::chrono::duration<double, std::micro>(cpu_time(bare.pid()) - bare_before).count() /
            idle_seconds;
        state.counters["daemon_us_per_s"] = daemon_us;
        state.counters["bare_us_per_s"] = bare_us;
        state.counters["ratio"] = bare_us > 0 ? daemon_us / bare_us : 0.0;
        // Parts of the daemon's figure: its SOME/IP I/O thread (discovery's timers and sends),
        // and libdlt's own thread, which retries twice a second while no DLT daemon runs.
        const auto per_second = [&](std::chrono::nanoseconds spent) {
            return std::chrono::duration<double, std::micro>(spent).count() / idle_seconds;
        };
        state.counters["io_thread_us_per_s"] =
            per_second(cpu_time(daemon->pid(), "someip-io") - io_before);
        const double dlt_us = per_second(cpu_time(daemon->pid(), "dlt_housekeeper") - dlt_before);
        state.counters["dlt_retry_us_per_s"] = dlt_us;
        state.counters["ratio_without_dlt_retries"] =
            bare_us > 0 ? (daemon_us - dlt_us) / bare_us : 0.0;
    }
}

// ---- A container end to end -----------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;
using Meta = std::map<std::string, std::string>;
constexpr const char* handle_dlc =
    "zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer";
constexpr std::uint16_t routine_start = 2;
constexpr std::uint16_t routine_results = 1;
constexpr std::uint16_t daemon_port = 30501;  // on an address of this run's own

template <typename... Args>
Bytes encode(const Args&... arguments) {
    Bytes out;
    ac::com::cpp_binding::encode_arguments(std::make_tuple(arguments...), out,
                                           ac::com::cpp_binding::default_settings);
    return out;
}

// Containers that each change the whole key set: the example set and a variant of it whose
// items (all but the root key) differ in their last byte and version, in turn, each with the
// next training counter. The first is sealed under the development root key, the others under
// the root key the example set carries.
class Container_source {
public:
    Container_source() {
        const std::string vectors = source_dir + "/tests/dlc/vectors/";
        sets_[0] = qiva::dlc::load_key_set(vectors + "keyset_full.json");
        sets_[1] = sets_[0];
        for (qiva::dlc::Key_set_entry& entry : sets_[1].entries) {
            if (entry.type_id == 1) {
                std::copy(entry.data.begin(), entry.data.end(), carried_root_key_.begin());
                continue;
            }
            // Version 0 would mean "no item".
            entry.version = static_cast<std::uint16_t>(
                entry.version == 0xFFFFU ? entry.version - 1U : entry.version + 1U);
            if (!entry.data.empty()) {
                entry.data.back() ^= 0x5AU;
            }
        }
        first_root_key_ = qiva::dlc::read_root_key(vectors + "root_key.bin");
        counter_ = sets_[0].counter;
    }
    Bytes next() {
        qiva::dlc::Key_set key_set = sets_[made_ % 2];
        key_set.counter = counter_++;
        last_set_ = key_set;
        return qiva::dlc::build_container(
            key_set, made_++ == 0 ? first_root_key_ : carried_root_key_, qiva::dlc::random_nonce());
    }
    // The crypto the target does for the last container, in this process: the container key's
    // derivation, decryption and checks, the keys derived from their sources, the key-set hash.
    void same_crypto(const Bytes& container) const {
        const auto opened = qiva::dlc::open_container(container, carried_root_key_);
        const auto entries = qiva::dlc::resolve_entries(last_set_, first_root_key_);
        benchmark::DoNotOptimize(
            qiva::dlc::compute_key_set_hash(last_set_, entries, first_root_key_));
        benchmark::DoNotOptimize(opened.entries.size());
    }

private:
    std::array<qiva::dlc::Key_set, 2> sets_;
    qiva::dlc::Root_key first_root_key_{};
    qiva::dlc::Root_key carried_root_key_{};
    qiva::dlc::Key_set last_set_;
    std::uint16_t counter_{0};
    std::size_t made_{0};
};

// A client of the daemon's routine C00A on an address of its own.
class Container_client {
public:
    explicit Container_client(const std::string& daemon_address)
        : transport_(settings(), [pool = pool_] { return pool; }),
          remote_(transport_.connect(
              transport_.handle_at(handle_dlc, "1", daemon_address, daemon_port))) {}

    // Start, then RequestResults; true when the routine succeeded. Start answers once the
    // container is applied, so the first results are final.
    bool apply(const Bytes& container) {
        if (!call(routine_start, encode(Meta{}, std::uint8_t{0}, container))) {
            return false;
        }
        const auto results = call(routine_results, encode(Meta{}));
        return results && results->payload == Bytes{0x24, 0x00};
    }

private:
    static qiva::someip::Transport_settings settings() {
        qiva::someip::Transport_settings settings;
        settings.address = own_address(95);
        settings.port = 0;
        return settings;
    }
    std::optional<ac::com::Method_reply> call(std::uint16_t method, Bytes request) {
        auto future = remote_->call(method, std::move(request));
        if (!future.wait_for(std::chrono::seconds(10))) {
            return std::nullopt;
        }
        try {
            ac::com::Method_reply reply = future.get();
            if (reply.return_code != 0) {
                return std::nullopt;
            }
            return reply;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::shared_ptr<ac::com::static_thread_pool> pool_ =
        std::make_shared<ac::com::static_thread_pool>(1);
    qiva::someip::Someip_transport transport_;
    std::unique_ptr<ac::com::Remote_service> remote_;
};

// Waits until the daemon's container routine answers (its offer stands).
bool wait_until_answering(Container_client& client, Container_source& source) {
    const auto deadline = Clock::now() + 10s;
    // The same container until it goes in: the next may be sealed under the key it brings.
    const Bytes container = source.next();
    while (Clock::now() < deadline) {
        if (client.apply(container)) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The floor of the trusted-application traffic: the same commands, request and response of
// the same sizes, as a blocking ping-pong on a Unix stream socket between two threads. Both
// threads share the caller's current core: a wake-up that crosses to an idle core of this VM
// costs tens of microseconds, which is no part of the floor.
double unix_ping_pong_us(const std::vector<std::pair<std::size_t, std::size_t>>& commands) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ::sched_getaffinity(0, sizeof before, &before);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<unsigned>(std::max(::sched_getcpu(), 0)), &one);
    ::sched_setaffinity(0, sizeof one, &one);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        fail("socketpair");
    }
    const auto exchange = [](int fd, std::size_t send, std::size_t receive, bool send_first) {
        std::vector<std::uint8_t> buffer(std::max(send, receive), 0x5A);
        const auto put = [&] {
            for (std::size_t done = 0; done < send;) {
                const ssize_t n = ::write(fd, buffer.data() + done, send - done);
                if (n <= 0) {
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            return true;
        };
        const auto get = [&] {
            for (std::size_t done = 0; done < receive;) {
                const ssize_t n = ::read(fd, buffer.data() + done, receive - done);
                if (n <= 0) {
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            return true;
        };
        return send_first ? put() && get() : get() && put();
    };
    std::thread host([&] {
        for (const auto& [request, response] : commands) {
            if (!exchange(pair[1], response, request, false)) {
                return;
            }
        }
    });
    const Clock::time_point begin = Clock::now();
    for (const auto& [request, response] : commands) {
        exchange(pair[0], request, response, true);
    }
    const Clock::time_point end = Clock::now();
    host.join();
    ::close(pair[0]);
    ::close(pair[1]);
    ::sched_setaffinity(0, sizeof before, &before);
    return std::chrono::duration<double, std::micro>(end - begin).count();
}

long status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// A container applied from a client over SOME/IP: routine C00A's Start and its results,
// against the real daemon and qiva-tee-sim, the store on tmpfs (argument 0) or on disk in
// /var/tmp (argument 1). The floor: the trusted-application commands the container takes, each
// as a Unix-socket ping-pong of its sizes, plus the same crypto in this process. Also the
// daemon's resident memory, idle and after the containers.
void BM_container_end_to_end(benchmark::State& state) {
    const bool on_disk = state.range(0) == 1;
    Bench_setup setup(on_disk ? "/var/tmp" : "/dev/shm");
    Container_source source;
    const int containers = on_disk ? 20 : containers_per_run;
    for (auto _ : state) {
        // First through the relay, to learn the commands one container takes.
        std::vector<std::pair<std::size_t, std::size_t>> commands;
        {
            std::unique_ptr<Process> daemon = setup.start_daemon(false, daemon_port);
            Container_client client(setup.daemon_address_);
            if (!wait_until_answering(client, source)) {
                state.SkipWithError("the daemon did not take a container");
                return;
            }
            setup.relay_->record();
            const bool applied = client.apply(source.next());
            commands = setup.relay_->recorded();
            if (!applied) {
                state.SkipWithError("a container was refused");
                return;
            }
        }
        // Then directly, as deployed.
        setup.notify_.drain();
        std::unique_ptr<Process> daemon = setup.start_daemon(true, daemon_port);
        Container_client client(setup.daemon_address_);
        if (!setup.notify_.wait_for("READY=1", 10s)) {
            state.SkipWithError("the daemon did not start");
            return;
        }
        std::this_thread::sleep_for(1s);
        const auto memory = [&](const std::string& when) {
            for (const char* field : {"VmRSS", "VmHWM", "RssAnon", "RssFile"}) {
                std::string name = std::string(field) + "_" + when + "_kib";
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                state.counters[name] = static_cast<double>(status_kib(daemon->pid(), field));
            }
        };
        memory("idle");
        if (!wait_until_answering(client, source)) {
            state.SkipWithError("the daemon did not take a container");
            return;
        }
        // Container, ping-pong floor and crypto floor in turn, so that a load from elsewhere
        // falls on all three alike; medians of each.
        std::vector<double> applied;
        std::vector<double> ipc;
        std::vector<double> crypto;
        for (int k = 0; k < containers; ++k) {
            const Bytes container = source.next();
            Clock::time_point begin = Clock::now();
            if (!client.apply(container)) {
                state.SkipWithError("a container was refused");
                return;
            }
            applied.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
            ipc.push_back(unix_ping_pong_us(commands));
            begin = Clock::now();
            source.same_crypto(container);
            crypto.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        }
        memory("after");
        const double applied_us = median(applied);
        const double ipc_us = median(ipc);
        const double crypto_us = median(crypto);
        state.counters["applied_us"] = applied_us;
        state.counters["tee_commands"] = static_cast<double>(commands.size());
        state.counters["floor_ipc_us"] = ipc_us;
        state.counters["floor_crypto_us"] = crypto_us;
        state.counters["floor_us"] = ipc_us + crypto_us;
        state.counters["ratio"] = applied_us / (ipc_us + crypto_us);
    }
}

BENCHMARK(BM_session_open_to_last_offer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_idle_cpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_container_end_to_end)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// --name=value options of this program, taken out before Google Benchmark sees the rest.
void take_options(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--starts=", 0) == 0) {
            starts = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--containers=", 0) == 0) {
            containers_per_run = std::max(1, std::atoi(arg.c_str() + 13));
        } else if (arg.rfind("--idle_seconds=", 0) == 0) {
            idle_seconds = std::max(1, std::atoi(arg.c_str() + 15));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--bare-idle") {
        return bare_idle(argv[2], argv[3]);
    }
    take_options(argc, argv);
    if (const char* dir = std::getenv("QIVA_BINARY_DIR")) {
        build_dir = dir;
    } else {
        char self[4096] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path(self, length > 0 ? static_cast<std::size_t>(length) : 0);
        // <build>/bench/someip/discovery_bench
        for (int up = 0; up < 3; ++up) {
            path = path.substr(0, path.rfind('/'));
        }
        build_dir = path;
    }
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
