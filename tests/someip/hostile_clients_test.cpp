// Clients that misbehave against the real daemon: qiva-tee-sim and qiva_service on 127.0.0.2 in
// a network namespace of the test's own, attackers on 127.0.0.4 and on addresses they make up,
// and a well-behaved client on 127.0.0.3 that must still be answered promptly while each attack
// goes on. Every limit the daemon keeps shows as one log line, never as a stall or growth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/com/component_singleton.h"
#include "platform/someip/sd/sd_message.h"
#include "platform/someip/someip_transport.h"
#include "tests/someip/daemon_client.h"
#include "tests/someip/daemon_processes.h"
#include "tests/support/case_name.h"
#include "tests/support/network_namespace.h"

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;
using qiva::testing::Child_process;

constexpr const char* daemon_address = "127.0.0.2";
constexpr const char* client_address = "127.0.0.3";
constexpr const char* attacker_address = "127.0.0.4";
constexpr std::uint16_t daemon_port = 30501;
constexpr const char* diag_services = "qiva::interfaces::diagservices::DiagServices";
constexpr std::uint16_t get_training_counter = 7;
// What "still served" means: the answer comes within this time.
constexpr auto prompt = 3s;
constexpr auto patience = 10s;
// The daemon's own limits, which these attacks go beyond.
constexpr std::size_t connection_limit = 64;
constexpr std::size_t subscription_limit = 256;
constexpr std::size_t entries_handled = 64;

// Whatever an attack holds open while it goes on; it ends when destroyed.
class Attack {
public:
    virtual ~Attack() = default;
};

template <typename Resources>
class Holding final : public Attack {
public:
    explicit Holding(Resources held) : held_(std::move(held)) {}

private:
    Resources held_;
};

template <typename Resources>
std::unique_ptr<Attack> holding(Resources held) {
    return std::make_unique<Holding<Resources>>(std::move(held));
}

Header training_counter_request(std::uint16_t session) {
    Header header;
    header.service_id = 0x4303;
    header.method_id = get_training_counter;
    header.client_id = 0x0E0E;
    header.session_id = session;
    return header;
}

// Connections beyond the limit that never send a byte.
std::unique_ptr<Attack> idle_connections() {
    std::vector<std::unique_ptr<Raw_tcp>> connections;
    for (std::size_t i = 0; i < connection_limit + 16; ++i) {
        connections.push_back(
            std::make_unique<Raw_tcp>(daemon_address, daemon_port, attacker_address));
    }
    return holding(std::move(connections));
}

// Connections beyond the limit that each send half a header and stall.
std::unique_ptr<Attack> half_messages() {
    Bytes half = message(training_counter_request(1));
    half.resize(half.size() / 2);
    std::vector<std::unique_ptr<Raw_tcp>> connections;
    for (std::size_t i = 0; i < connection_limit + 8; ++i) {
        connections.push_back(
            std::make_unique<Raw_tcp>(daemon_address, daemon_port, attacker_address));
        connections.back()->send(half);
    }
    return holding(std::move(connections));
}

// A socket that is closed when it goes away.
struct Socket {
    explicit Socket(int descriptor) : fd(descriptor) {}
    Socket(Socket&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int fd;
};

// One connection that sends requests as fast as the daemon takes them and reads no reply, until
// the daemon stops taking more for a while.
std::unique_ptr<Attack> flood_without_reading() {
    Socket flood(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, attacker_address, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(daemon_port);
    ::inet_pton(AF_INET, daemon_address, &remote.sin_addr);
    EXPECT_EQ(::bind(flood.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    EXPECT_EQ(::connect(flood.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0);
    ::fcntl(flood.fd, F_SETFL, ::fcntl(flood.fd, F_GETFL) | O_NONBLOCK);
    Bytes burst;
    for (std::uint16_t session = 1; session <= 256; ++session) {
        const Bytes one = message(training_counter_request(session));
        burst.insert(burst.end(), one.begin(), one.end());
    }
    const auto start = std::chrono::steady_clock::now();
    auto quiet_since = start;
    std::size_t sent = 0;
    while (std::chrono::steady_clock::now() - quiet_since < 300ms &&
           std::chrono::steady_clock::now() - start < 3s) {
        const ssize_t count = ::send(flood.fd, burst.data(), burst.size(), MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            quiet_since = std::chrono::steady_clock::now();
        } else if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        } else {
            ::usleep(1000);
        }
    }
    EXPECT_GT(sent, 64U * 1024U) << "the daemon stopped taking requests early";
    return holding(std::move(flood));
}

sd::Sd_message subscriptions_from(const std::string& address, std::uint16_t port) {
    sd::Sd_message message{1, sd::flag_reboot | sd::flag_unicast, {}, {}};
    message.options = {
        sd::ipv4_endpoint_option({asio::ip::make_address_v4(address), port, Protocol::udp})};
    for (std::uint8_t counter = 0; counter < 16; ++counter) {
        sd::Entry entry;
        entry.type = static_cast<std::uint8_t>(sd::Entry_type::subscribe_eventgroup);
        entry.first = {0, 1};
        entry.service = 0x4302;
        entry.instance = 1;
        entry.major = 1;
        entry.ttl = 30;
        entry.eventgroup = before_call_event + 1;
        entry.counter = counter;
        message.entries.push_back(entry);
    }
    return message;
}

// Acknowledgements and refusals that came back to the fake subscribers.
struct Answers {
    std::size_t acks{0};
    std::size_t nacks{0};
};

Answers answers_to(const std::vector<std::unique_ptr<Raw_udp>>& subscribers, std::size_t expected) {
    Answers answers;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (answers.acks + answers.nacks < expected && std::chrono::steady_clock::now() < deadline) {
        for (const auto& subscriber : subscribers) {
            while (const auto datagram = subscriber->receive(1ms)) {
                sd::Sd_message answer;
                if (sd::decode(datagram->data(), datagram->size(), answer) !=
                    sd::Message_error::none) {
                    continue;
                }
                for (const sd::Entry& entry : answer.entries) {
                    if (entry.type ==
                        static_cast<std::uint8_t>(sd::Entry_type::subscribe_eventgroup_ack)) {
                        ++(entry.ttl != 0 ? answers.acks : answers.nacks);
                    }
                }
            }
        }
    }
    return answers;
}

// Subscriptions from twenty made-up addresses, sixteen each, beyond the table's limit: the table
// fills, the rest is refused, and renewing them all grows nothing.
std::unique_ptr<Attack> fake_subscribers() {
    constexpr int addresses = 20;
    std::vector<std::unique_ptr<Raw_udp>> subscribers;
    for (int i = 0; i < addresses; ++i) {
        subscribers.push_back(
            std::make_unique<Raw_udp>("127.0.1." + std::to_string(i + 1), sd::sd_port));
    }
    const std::size_t total = static_cast<std::size_t>(addresses) * 16;
    for (const int round : {1, 2}) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < addresses; ++i) {
            sd::Sd_message subscribe =
                subscriptions_from("127.0.1." + std::to_string(i + 1), 40000);
            subscribe.session = static_cast<std::uint16_t>(round);
            subscribers[static_cast<std::size_t>(i)]->send_to(daemon_address, sd::sd_port,
                                                              sd::encode(subscribe));
        }
        const Answers answers = answers_to(subscribers, total);
        EXPECT_EQ(answers.acks, subscription_limit);
        EXPECT_EQ(answers.nacks, total - subscription_limit);
    }
    return holding(std::move(subscribers));
}

// Discovery messages as long as a datagram can be, each a run of finds.
std::unique_ptr<Attack> huge_entry_arrays() {
    auto peer = std::make_unique<Raw_udp>(attacker_address, sd::sd_port);
    sd::Sd_message finds{1, sd::flag_reboot | sd::flag_unicast, {}, {}};
    sd::Entry find;
    find.type = static_cast<std::uint8_t>(sd::Entry_type::find_service);
    find.service = 0x4301;
    find.instance = sd::any_instance;
    find.major = sd::any_major;
    find.minor = sd::any_minor;
    find.ttl = 3;
    finds.entries.assign(4000, find);
    for (std::uint16_t session = 1; session <= 20; ++session) {
        finds.session = session;
        peer->send_to(daemon_address, sd::sd_port, sd::encode(finds));
    }
    // Each message is answered for the entries it handles, in datagrams of standard size.
    std::size_t offers = 0;
    while (const auto datagram = peer->receive(500ms)) {
        EXPECT_LE(datagram->size(), 1416U);
        sd::Sd_message answer;
        if (sd::decode(datagram->data(), datagram->size(), answer) == sd::Message_error::none) {
            offers += answer.entries.size();
        }
    }
    EXPECT_GT(offers, 0U);
    EXPECT_LE(offers, 20 * entries_handled);
    return holding(std::move(peer));
}

struct Hostile_case {
    const char* name;
    std::function<std::unique_ptr<Attack>()> attack;
    const char* logged;  // what the daemon says about it; empty when it need not say anything
    bool once;           // said once only (else at most the log's rate limit)
};

void PrintTo(const Hostile_case& row, std::ostream* out) {
    *out << row.name;
}

const Hostile_case hostile_cases[] = {
    {"ManyConnectionsThatNeverSend", idle_connections,
     "has 64 connections; each new one takes the place of the one idle the longest", true},
    {"HalfMessagesThatStall", half_messages,
     "has 64 connections; each new one takes the place of the one idle the longest", true},
    {"RequestsFloodedWithoutReadingReplies", flood_without_reading, "", true},
    {"SubscriptionsFromManyFakeAddresses", fake_subscribers,
     "the limit of 256 subscriptions is reached", false},
    {"DiscoveryMessagesWithHugeEntryArrays", huge_entry_arrays,
     "has 4000 entries; handling the first 64", false},
};

class Hostile_clients : public ::testing::TestWithParam<Hostile_case> {
protected:
    void SetUp() override {
        // First thing: no thread may exist yet when the process changes its namespace.
        const std::string unavailable =
            qiva::testing::enter_network_namespace({daemon_address, client_address});
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        tee_ = start_tee_host(files_, files_.tee_socket());
        ASSERT_TRUE(tee_);
        daemon_ = start_daemon(files_, daemon_address, daemon_port, files_.tee_socket());
        ASSERT_TRUE(daemon_);
        Client_runtime client = start_client_runtime(client_address);
        runtime_ = std::move(client.runtime);
        transport_ = client.transport;
        ASSERT_NE(transport_, nullptr);
    }

    // The attack first, then the client, the daemon and its trusted application.
    void TearDown() override {
        attack_.reset();
        runtime_.reset();
        stop_daemon(daemon_);
        tee_.reset();
    }

    // A new connection of the well-behaved client, and one call on it.
    Call_result served() {
        const auto diag = transport_->connect(
            transport_->handle_at(diag_services, "1", daemon_address, daemon_port));
        return wait(diag->call(get_training_counter, {}), prompt);
    }

    Daemon_files files_;
    std::unique_ptr<Child_process> tee_;
    std::unique_ptr<Child_process> daemon_;
    std::unique_ptr<ac::com::runtime::Component_singleton> runtime_;
    Someip_transport* transport_{nullptr};
    std::unique_ptr<Attack> attack_;
};

TEST_P(Hostile_clients, AWellBehavedClientIsStillServed) {
    const Hostile_case& row = GetParam();
    attack_ = row.attack();
    const Call_result during = served();
    EXPECT_EQ(during.outcome, Outcome::reply) << during.text << "\n" << daemon_->output_text();
    if (*row.logged != '\0') {
        EXPECT_TRUE(daemon_->wait_for_output(row.logged, patience)) << daemon_->output_text();
        if (row.once) {
            EXPECT_EQ(daemon_->lines_with(row.logged), 1U) << daemon_->output_text();
        }
    }
    // And again, later, while the attack still holds what it took.
    const Call_result again = served();
    EXPECT_EQ(again.outcome, Outcome::reply) << again.text;
}

INSTANTIATE_TEST_SUITE_P(Attacks, Hostile_clients, ::testing::ValuesIn(hostile_cases),
                         qiva::testing::Case_name());

}  // namespace
}  // namespace qiva::someip::testing
