// The real daemon over the wire when its processes fail: qiva_service on 127.0.0.2 in a network
// namespace of the test's own, a client on 127.0.0.3. The daemon is killed in the middle of a
// container and started again; its trusted-application host is missing when it starts, or
// restarts while it runs. Each time the daemon tells the truth about the key set it holds,
// comes back by itself and takes the next container.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/type_id_config.h"
#include "platform/com/component_singleton.h"
#include "platform/someip/someip_transport.h"
#include "tee/ta_protocol.h"
#include "tee/tee_wire_codec.h"
#include "tests/someip/daemon_client.h"
#include "tests/someip/daemon_processes.h"
#include "tests/support/case_name.h"
#include "tests/support/network_namespace.h"

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;
using qiva::testing::Child_process;
namespace command = tee::protocol::command;

constexpr const char* daemon_address = "127.0.0.2";
constexpr const char* client_address = "127.0.0.3";
constexpr std::uint16_t daemon_port = 30501;
constexpr auto patience = 10s;
// The daemon polls its trusted application once a second; "by itself" means within a few polls.
constexpr auto few_polls = 5s;

constexpr const char* diag_services = "qiva::interfaces::diagservices::DiagServices";
constexpr const char* key_list = "zet::services::diag::d_2c60::DataIdentifier_QivaKeyList";

constexpr const char* tee_lost = "QIVA service failed to call TEE";
constexpr const char* tee_back = "QIVA service calls the TEE again after";

// Where, within the next container, the daemon is killed.
enum class Kill_point {
    first_write,        // once the host has handled the first element write
    hundredth_command,  // once the host has handled the 100th command under the update lock
    before_commit,      // when the daemon asks to release the update lock, before the host sees it
    after_commit,       // once the host has answered that release, which commits
};

int unix_socket() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

sockaddr_un unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// A relay on the trusted application's socket: the daemon connects to the tap, the tap to the
// host. It reads each request the daemon sends, and once armed runs an action at a chosen point
// of the next update-lock session (the test kills the daemon there).
class Tee_tap {
public:
    Tee_tap(const std::string& listen_path, std::string host_path)
        : host_path_(std::move(host_path)), listener_(unix_socket()) {
        const sockaddr_un address = unix_address(listen_path);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        EXPECT_EQ(::pipe2(wake_, O_CLOEXEC), 0);
        relay_ = std::thread([this] { run(); });
    }
    ~Tee_tap() {
        static_cast<void>(::write(wake_[1], "x", 1));
        relay_.join();
        for (const Pair& pair : pairs_) {
            ::close(pair.daemon);
            ::close(pair.host);
        }
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    Tee_tap(const Tee_tap&) = delete;
    Tee_tap& operator=(const Tee_tap&) = delete;

    void arm(Kill_point point, std::function<void()> action) {
        std::lock_guard<std::mutex> lock(tap_mutex_);
        point_ = point;
        action_ = std::move(action);
        fired_ = false;
    }
    bool wait_fired(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(tap_mutex_);
        return fired_changed_.wait_for(lock, timeout, [this] { return fired_; });
    }

private:
    struct Pair {
        int daemon;
        int host;
        tee::wire::Bytes from_daemon;
        bool fire_on_answer{false};
    };

    void run() {
        for (;;) {
            std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Pair& pair : pairs_) {
                watched.push_back({pair.daemon, POLLIN, 0});
                watched.push_back({pair.host, POLLIN, 0});
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                continue;
            }
            if (watched[0].revents != 0) {
                return;
            }
            std::vector<Pair> kept;
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                Pair& pair = pairs_[i];
                const bool open = (watched[2 + 2 * i].revents == 0 || from_daemon(pair)) &&
                                  (watched[3 + 2 * i].revents == 0 || from_host(pair));
                if (open) {
                    kept.push_back(std::move(pair));
                } else {
                    ::close(pair.daemon);
                    ::close(pair.host);
                }
            }
            pairs_ = std::move(kept);
            // Only after the pairs polled above: a new pair has no entry in this round's list.
            if (watched[1].revents != 0) {
                accept_one();
            }
        }
    }

    void accept_one() {
        const int daemon = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (daemon < 0) {
            return;
        }
        const int host = unix_socket();
        const sockaddr_un address = unix_address(host_path_);
        if (::connect(host, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(host);
            ::close(daemon);
            return;
        }
        pairs_.push_back({daemon, host, {}, false});
    }

    // False when the connection is over.
    bool from_daemon(Pair& pair) {
        std::uint8_t buffer[65536];
        const ssize_t got = ::read(pair.daemon, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        pair.from_daemon.insert(pair.from_daemon.end(), buffer, buffer + got);
        tee::wire::Header header;
        while (pair.from_daemon.size() >= tee::wire::kHeaderSize &&
               tee::wire::decode_header(pair.from_daemon.data(), pair.from_daemon.size(), header) &&
               pair.from_daemon.size() >= tee::wire::kHeaderSize + header.body_size) {
            const std::size_t frame = tee::wire::kHeaderSize + header.body_size;
            tee::wire::Request request;
            const bool decoded =
                tee::wire::decode_request(header, pair.from_daemon.data() + tee::wire::kHeaderSize,
                                          header.body_size, request);
            const Verdict verdict = decoded ? observe(request) : Verdict::pass;
            if (verdict == Verdict::kill_now) {
                fire();
                return false;
            }
            pair.fire_on_answer = pair.fire_on_answer || verdict == Verdict::kill_after_answer;
            if (!send_all(pair.host, pair.from_daemon.data(), frame)) {
                return false;
            }
            pair.from_daemon.erase(pair.from_daemon.begin(),
                                   pair.from_daemon.begin() + static_cast<long>(frame));
        }
        return true;
    }

    bool from_host(Pair& pair) {
        std::uint8_t buffer[65536];
        const ssize_t got = ::read(pair.host, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        if (pair.fire_on_answer) {
            // The host has handled the command: the daemon dies before it hears the answer.
            fire();
            return false;
        }
        return send_all(pair.daemon, buffer, static_cast<std::size_t>(got));
    }

    static bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    enum class Verdict { pass, kill_now, kill_after_answer };

    Verdict observe(const tee::wire::Request& request) {
        std::lock_guard<std::mutex> lock(tap_mutex_);
        if (!action_ || fired_) {
            return Verdict::pass;
        }
        const bool lock_command = request.command_id == command::kUpdateLock;
        const bool acquire = lock_command && request.operation.params[0].a == 1;
        if (acquire) {
            in_lock_ = true;
            commands_in_lock_ = 0;
            return Verdict::pass;
        }
        if (!in_lock_) {
            return Verdict::pass;
        }
        ++commands_in_lock_;
        switch (point_) {
            case Kill_point::first_write:
                return request.command_id == command::kKeyElementSet ? Verdict::kill_after_answer
                                                                     : Verdict::pass;
            case Kill_point::hundredth_command:
                return commands_in_lock_ == 100 ? Verdict::kill_after_answer : Verdict::pass;
            case Kill_point::before_commit:
                return lock_command ? Verdict::kill_now : Verdict::pass;
            case Kill_point::after_commit:
                return lock_command ? Verdict::kill_after_answer : Verdict::pass;
        }
        return Verdict::pass;
    }

    void fire() {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(tap_mutex_);
            if (fired_ || !action_) {
                return;
            }
            action = std::move(action_);
            action_ = nullptr;
        }
        action();
        {
            std::lock_guard<std::mutex> lock(tap_mutex_);
            fired_ = true;
            in_lock_ = false;
        }
        fired_changed_.notify_all();
    }

    const std::string host_path_;
    const int listener_;
    int wake_[2] = {-1, -1};
    std::vector<Pair> pairs_;  // the relay thread's own
    std::mutex tap_mutex_;     // guards everything below
    std::condition_variable fired_changed_;
    Kill_point point_{Kill_point::first_write};
    std::function<void()> action_;
    bool fired_{false};
    bool in_lock_{false};
    int commands_in_lock_{0};
    std::thread relay_;
};

class Daemon_faults : public ::testing::Test {
protected:
    void SetUp() override {
        // First thing: no thread may exist yet when the process changes its namespace.
        const std::string unavailable =
            qiva::testing::enter_network_namespace({daemon_address, client_address});
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        Client_runtime client = start_client_runtime(client_address);
        runtime_ = std::move(client.runtime);
        transport_ = client.transport;
        ASSERT_NE(transport_, nullptr);
    }

    // The client first, then the daemon, the tap and the host.
    void TearDown() override {
        remotes_.clear();
        runtime_.reset();
        stop_daemon(daemon_);
        tap_.reset();
        tee_.reset();
    }

    void start_host() {
        tee_ = start_tee_host(files_, files_.tee_socket());
        ASSERT_TRUE(tee_);
    }
    // Kills the host and starts it again on the same store.
    void restart_host() {
        tee_.reset();
        start_host();
    }

    ac::com::Remote_service& remote(const std::string& service) {
        auto found = remotes_.find(service);
        if (found == remotes_.end()) {
            found = remotes_
                        .emplace(service, transport_->connect(transport_->handle_at(
                                              service, "1", daemon_address, daemon_port)))
                        .first;
        }
        return *found->second;
    }
    ac::com::Method_reply call(const std::string& service, std::uint16_t method,
                               const Bytes& request) {
        const Call_result result = wait(remote(service).call(method, request), patience);
        EXPECT_EQ(result.outcome, Outcome::reply)
            << service << " " << method << ": " << result.text;
        return result.reply;
    }
    // A daemon that was killed leaves connections behind that the client must not reuse.
    void forget_connections() { remotes_.clear(); }

    // What the daemon answers now, in the form of Key_set_answers.
    Key_set_answers answers_now() {
        Key_set_answers now;
        now.verification_hash = call(appl_services, 0, {}).payload;
        now.key_list = call(key_list, 1, encode(Meta{})).payload;
        now.status = call(diag_services, 6, {}).payload;
        now.training_counter = call(diag_services, 7, {}).payload;
        return now;
    }

    Daemon_files files_;
    Example_containers containers_{files_.dir};
    std::unique_ptr<Child_process> tee_;
    std::unique_ptr<Tee_tap> tap_;
    std::unique_ptr<Child_process> daemon_;
    std::unique_ptr<ac::com::runtime::Component_singleton> runtime_;
    Someip_transport* transport_{nullptr};
    std::map<std::string, std::unique_ptr<ac::com::Remote_service>> remotes_;
};

struct Kill_case {
    const char* name;
    Kill_point point;
    bool committed;  // the killed container's key set is the one held afterwards
};

void PrintTo(const Kill_case& row, std::ostream* out) {
    *out << row.name;
}

class Killed_mid_container : public Daemon_faults,
                             public ::testing::WithParamInterface<Kill_case> {};

TEST_P(Killed_mid_container, TheRestartedDaemonHoldsTheOldSetOrTheNewOneAndTakesTheNext) {
    start_host();
    tap_ = std::make_unique<Tee_tap>(files_.dir.file("tap.sock"), files_.tee_socket());
    daemon_ = start_daemon(files_, daemon_address, daemon_port, files_.dir.file("tap.sock"));
    ASSERT_TRUE(daemon_);

    // The old set, loaded whole; the new one renews every item.
    const std::string first_root = example_root_key_file();
    load(remote(handle_dlc), containers_.build(41, first_root), patience);
    const std::string carried_root = files_.dir.file("carried_root.bin");
    std::filesystem::copy_file(containers_.next_root_file(), carried_root);
    const Key_set_answers old_set = key_set_answers(containers_.key_set_file(41), first_root);
    ASSERT_EQ(answers_now(), old_set);
    const Bytes renewal = containers_.build(42, carried_root, true);
    const Key_set_answers new_set = key_set_answers(containers_.key_set_file(42), carried_root);

    tap_->arm(GetParam().point, [this] { daemon_->send_signal(SIGKILL); });
    auto started = remote(handle_dlc).call(2, encode(Meta{}, std::uint8_t{0}, renewal));
    ASSERT_TRUE(tap_->wait_fired(patience)) << daemon_->output_text();
    const auto status = daemon_->wait_for_exit(patience);
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_NE(wait(std::move(started), patience).outcome, Outcome::none)
        << "a call to a killed daemon was left hanging";
    daemon_.reset();
    forget_connections();

    daemon_ = start_daemon(files_, daemon_address, daemon_port, files_.dir.file("tap.sock"));
    ASSERT_TRUE(daemon_);
    EXPECT_EQ(answers_now(), GetParam().committed ? new_set : old_set);

    // The next container goes in, under the root key both sets carry.
    load(remote(handle_dlc), containers_.build(43, carried_root), patience);
    EXPECT_EQ(answers_now(), key_set_answers(containers_.key_set_file(43), carried_root));
}

INSTANTIATE_TEST_SUITE_P(
    Points, Killed_mid_container,
    ::testing::Values(Kill_case{"AfterTheFirstWrite", Kill_point::first_write, false},
                      Kill_case{"AfterTheHundredthCommand", Kill_point::hundredth_command, false},
                      Kill_case{"BeforeTheCommit", Kill_point::before_commit, false},
                      Kill_case{"AfterTheCommit", Kill_point::after_commit, true}),
    qiva::testing::Case_name());

// The key-type events of ApplServices, subscribed through discovery.
class Followed_events {
public:
    explicit Followed_events(ac::com::runtime::Service_finder& finder)
        : finds_(finder, {appl_services}, patience) {
        if (finds_.wait_all(true)) {
            remote_ =
                finds_.handle(appl_services).transport().connect(finds_.handle(appl_services));
            events_ = std::make_unique<Key_type_events>(*remote_, patience);
        }
    }
    ~Followed_events() {
        if (events_) {
            events_->end();
        }
    }
    Key_type_events* operator->() { return events_.get(); }
    explicit operator bool() const { return events_ != nullptr; }

private:
    Finds finds_;
    std::unique_ptr<ac::com::Remote_service> remote_;
    std::unique_ptr<Key_type_events> events_;
};

TEST_F(Daemon_faults, AHostThatComesLaterIsPickedUpWithoutACall) {
    daemon_ = start_daemon(files_, daemon_address, daemon_port, files_.tee_socket());
    ASSERT_TRUE(daemon_);
    Followed_events events(runtime_->get_service_finder());
    ASSERT_TRUE(events);
    ASSERT_TRUE(events->wait_subscribed(1));
    // Several polls find no host: one line says so, not one a poll.
    ASSERT_TRUE(daemon_->wait_for_output(tee_lost, patience));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(daemon_->lines_with(tee_lost), 1U) << daemon_->output_text();
    EXPECT_EQ(daemon_->lines_with("qiva_get_key_status_and_length failed"), 1U);

    // The host appears: the next polls bring the daemon up and announce every type id, before
    // any application call.
    start_host();
    EXPECT_TRUE(daemon_->wait_for_output(tee_back, few_polls)) << daemon_->output_text();
    const auto samples = events->wait_samples();
    ASSERT_EQ(samples.size(), 2U) << daemon_->output_text();
    for (const auto& [event, ids] : samples) {
        EXPECT_GE(ids.size(), core::kTypeIdCount) << "event " << event;
    }
    EXPECT_EQ(daemon_->lines_with(tee_back), 1U);
    load(remote(handle_dlc), containers_.build(41, example_root_key_file()), patience);
    EXPECT_EQ(answers_now(),
              key_set_answers(containers_.key_set_file(41), example_root_key_file()));
}

TEST_F(Daemon_faults, AHostRestartedWhileTheDaemonRunsIsFollowedWithoutACall) {
    start_host();
    daemon_ = start_daemon(files_, daemon_address, daemon_port, files_.tee_socket());
    ASSERT_TRUE(daemon_);
    const std::string first_root = example_root_key_file();
    load(remote(handle_dlc), containers_.build(41, first_root), patience);
    const std::string carried_root = files_.dir.file("carried_root.bin");
    std::filesystem::copy_file(containers_.next_root_file(), carried_root);
    Followed_events events(runtime_->get_service_finder());
    ASSERT_TRUE(events);
    ASSERT_TRUE(events->wait_subscribed(1));

    // Killed and back at once: the daemon's next polls find the new host by themselves. It is
    // away for a moment only, so whether a poll failed in between is left open; at most one
    // line says so, and one that it is back.
    restart_host();
    std::this_thread::sleep_for(3s);
    EXPECT_LE(daemon_->lines_with(tee_lost), 1U) << daemon_->output_text();
    EXPECT_EQ(daemon_->lines_with(tee_back), daemon_->lines_with(tee_lost));

    // Killed and away for several polls, then back.
    const std::size_t lost = daemon_->lines_with(tee_lost) + 1;
    tee_.reset();
    ASSERT_TRUE(daemon_->wait_for_lines(tee_lost, lost, few_polls)) << daemon_->output_text();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(daemon_->lines_with(tee_lost), lost) << daemon_->output_text();
    start_host();
    EXPECT_TRUE(daemon_->wait_for_lines(tee_back, lost, few_polls)) << daemon_->output_text();

    // Calls and events work as before: the next container goes in and its events arrive.
    events->forget_samples();
    load(remote(handle_dlc), containers_.build(42, carried_root, true), patience);
    const auto samples = events->wait_samples();
    ASSERT_EQ(samples.size(), 2U) << daemon_->output_text();
    for (const auto& [event, ids] : samples) {
        EXPECT_GE(ids.size(), core::kTypeIdCount - 1) << "event " << event;
    }
    EXPECT_EQ(answers_now(), key_set_answers(containers_.key_set_file(42), carried_root));
}

}  // namespace
}  // namespace qiva::someip::testing
