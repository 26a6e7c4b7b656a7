// Service discovery on real sockets, each test in a network namespace of its own: two
// participants finding each other by multicast or by unicast peers, the clear error for a
// taken port, and a table of bad datagrams sent from a raw socket that must each be ignored
// with a log line while the next good message is still answered.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log_capture.h"
#include "platform/someip/asio.h"
#include "platform/someip/sd/service_discovery.h"
#include "tests/someip/sd/sd_network_namespace.h"
#include "tests/someip/sd/sd_test_doubles.h"
#include "tests/support/case_name.h"

namespace {

using namespace qiva::someip::sd;
using namespace qiva::someip::sd::testing;
using qiva::someip::Endpoint;
using qiva::someip::Protocol;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Upper bound on each wait for events or log lines. Waits return as soon as their condition holds,
// so this only limits how long a failing test waits.
constexpr auto patience = std::chrono::seconds(5);

// Calls from the I/O thread, for the test thread to wait on.
class Waiting_events final : public Sd_events {
public:
    void offers_changed(std::uint16_t service) override {
        add("offers_changed " + hex(service, 4));
    }
    void subscriber_added(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                          const Endpoint& subscriber) override {
        add("subscriber_added " + describe_eventgroup(service, instance, eventgroup) + " " +
            subscriber.to_string());
    }
    void subscription_state(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                            bool acknowledged) override {
        add("subscription_state " + describe_eventgroup(service, instance, eventgroup) +
            (acknowledged ? " acknowledged" : " not acknowledged"));
    }
    // Waits until a call with this text arrived count times in all.
    bool wait_for(const std::string& text, std::size_t count = 1) {
        std::unique_lock<std::mutex> lock(calls_mutex_);
        // The predicate counts matches over the whole history, so a call that arrived before
        // wait_for began still counts. The result is false if the count is not reached within
        // patience.
        return calls_changed_.wait_for(lock, patience, [&] {
            return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), text)) >=
                   count;
        });
    }

private:
    // Appends under the lock, then wakes every waiter so each re-checks its own text and count.
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(calls_mutex_);
        calls_.push_back(std::move(call));
        calls_changed_.notify_all();
    }
    std::mutex calls_mutex_;  // guards calls_
    std::condition_variable calls_changed_;
    std::vector<std::string> calls_;
};

// One io_context on its own thread, as the transport runs it.
class Io_thread {
public:
    // io_ and work_ are declared before thread_, so both exist when the thread starts run(). The
    // work guard keeps run() from returning while no handlers are queued.
    Io_thread() : thread_([this] { io_.run(); }) {}
    // Releasing the guard and stopping the context makes run() return so the join can finish.
    // Destroying a joinable std::thread would terminate the process.
    ~Io_thread() {
        work_.reset();
        io_.stop();
        thread_.join();
    }
    asio::io_context& io() { return io_; }
    // Runs work on the I/O thread and waits for it; rethrows what it threw.
    void run(std::function<void()> work) {
        std::packaged_task<void()> task(std::move(work));
        auto done = task.get_future();
        asio::post(io_, [&task] { task(); });
        done.get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
};

// Builds settings directly, without going through the variable parsing that sd_settings_from does.
Sd_settings settings_for(const char* own, bool multicast,
                         std::vector<asio::ip::address_v4> peers = {}) {
    Sd_settings settings;
    settings.unicast = address(own);
    settings.multicast = multicast;
    settings.peers = std::move(peers);
    return settings;
}

Offered_instance appl_services() {
    Offered_instance instance;
    instance.service = 0x4302;
    instance.instance = 1;
    instance.tcp = {address("127.0.0.2"), 30501, Protocol::tcp};
    instance.udp = {address("127.0.0.2"), 30501, Protocol::udp};
    instance.eventgroups = {1, 2};
    return instance;
}

// A participant with its own io thread; stopped and closed on the way out.
struct Participant {
    // Members are initialised in declaration order, so events and the running io thread exist
    // before Service_discovery is built on them.
    Participant(const Sd_settings& settings) : sd(io.io(), settings, events) {}
    // stop() is posted to the I/O thread and awaited, so it has finished before the members are
    // destroyed. After find_subscribe_and_stop, this is the server's second stop().
    ~Participant() {
        io.run([this] { sd.stop(); });
    }
    void start() {
        io.run([this] { sd.start(); });
    }
    Waiting_events events;
    Io_thread io;
    Service_discovery sd;
};

class SdSockets : public ::testing::Test {
protected:
    // Each test runs in a fresh network namespace, so the 127.0.0.x addresses, sd_port and the
    // multicast group are not shared with other tests. Any text returned fails the setup and is
    // printed by the assertion.
    void SetUp() override { ASSERT_EQ(qiva::testing::enter_fresh_network_namespace(), ""); }

    // The offering side on 127.0.0.2, the finding side on 127.0.0.3: find, subscribe, stop.
    static void find_subscribe_and_stop(Participant& server, Participant& client) {
        server.start();
        client.start();
        server.sd.offer(appl_services());
        client.sd.find(0x4302, any_instance);
        // The wait ends at the first offers_changed for 0x4302. The table must then hold exactly
        // one instance, with the endpoints that appl_services() advertised.
        ASSERT_TRUE(client.events.wait_for("offers_changed 0x4302"));
        const auto offers = client.sd.offers(0x4302, any_instance);
        ASSERT_EQ(offers.size(), 1U);
        EXPECT_EQ(offers[0].tcp, appl_services().tcp);
        EXPECT_EQ(offers[0].udp, appl_services().udp);

        const Endpoint local_udp{address("127.0.0.3"), 41000, Protocol::udp};
        // Subscribes eventgroup 2 of instance 1 with a UDP endpoint only. Both sides must report
        // it: the client as an acknowledged state, and the server as a subscriber at exactly that
        // endpoint.
        client.sd.subscribe(0x4302, 1, 2, local_udp, std::nullopt);
        EXPECT_TRUE(client.events.wait_for(
            "subscription_state service 0x4302 instance 0x0001 eventgroup 0x0002 acknowledged"));
        EXPECT_TRUE(server.events.wait_for(
            "subscriber_added service 0x4302 instance 0x0001 eventgroup 0x0002 "
            "127.0.0.3:41000/udp"));
        EXPECT_THAT(server.sd.subscribers(0x4302, 1, 2), ElementsAre(local_udp));

        // The StopOffer is what tells the client, well before the offer's TTL.
        const auto stop_sent = std::chrono::steady_clock::now();
        server.io.run([&server] { server.sd.stop(); });
        // Count 2 asks for a second offers_changed on top of the one for the offer. The one-second
        // bound below shows it came from the stop message. The client's subscription must then
        // fall back to not acknowledged.
        EXPECT_TRUE(client.events.wait_for("offers_changed 0x4302", 2));
        EXPECT_LT(std::chrono::steady_clock::now() - stop_sent, std::chrono::seconds(1));
        EXPECT_THAT(client.sd.offers(0x4302, any_instance), IsEmpty());
        EXPECT_TRUE(client.events.wait_for(
            "subscription_state service 0x4302 instance 0x0001 eventgroup 0x0002 not "
            "acknowledged"));
    }
};

TEST_F(SdSockets, ParticipantsFindEachOtherByMulticast) {
    Participant server(settings_for("127.0.0.2", true));
    Participant client(settings_for("127.0.0.3", true));
    find_subscribe_and_stop(server, client);
}

TEST_F(SdSockets, ParticipantsFindEachOtherByUnicastPeersAlone) {
    Participant server(settings_for("127.0.0.2", false, {address("127.0.0.3")}));
    Participant client(settings_for("127.0.0.3", false, {address("127.0.0.2")}));
    find_subscribe_and_stop(server, client);
}

TEST_F(SdSockets, UnavailableMulticastIsSaidOnceAndUnicastCarriesOn) {
    ara::log::Log_capture capture;
    // Someone else holds the group's port without sharing it.
    const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // No SO_REUSEADDR is set on this socket, so the participants' later bind to the same group
    // address and sd_port is refused.
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(sd_port);
    group.sin_addr.s_addr = htonl(sd_multicast_group().to_uint());
    ASSERT_EQ(::bind(blocker, reinterpret_cast<const sockaddr*>(&group), sizeof group), 0);

    Participant server(settings_for("127.0.0.2", true, {address("127.0.0.3")}));
    Participant client(settings_for("127.0.0.3", true, {address("127.0.0.2")}));
    find_subscribe_and_stop(server, client);
    // Two lines means one per participant: each reports the unavailable group once, while
    // discovery completes over the unicast peers.
    EXPECT_EQ(capture.count("multicast 224.244.224.245 unavailable (cannot bind"), 2U);
    ::close(blocker);
}

TEST_F(SdSockets, ATakenPortIsAOneLineError) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(sd_port);
    local.sin_addr.s_addr = htonl(address("127.0.0.2").to_uint());
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);

    Waiting_events events;
    Io_thread io;
    Service_discovery sd(io.io(), settings_for("127.0.0.2", true), events);
    try {
        io.run([&sd] { sd.start(); });
        ADD_FAILURE() << "start() succeeded on a taken port";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "SOME/IP-SD: cannot use 127.0.0.2:30490: Address already in use");
    }
    ::close(holder);
}

// A raw UDP socket on 127.0.0.9:30490 that plays a peer byte by byte.
class Raw_peer {
public:
    Raw_peer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local = to("127.0.0.9");
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        timeval timeout{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Raw_peer() { ::close(fd_); }
    Raw_peer(const Raw_peer&) = delete;
    Raw_peer& operator=(const Raw_peer&) = delete;

    void send(const Bytes& bytes) {
        const sockaddr_in target = to("127.0.0.2");
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target);
    }
    // A 65536-byte buffer holds any UDP payload. A timeout, a socket error, an empty datagram or
    // undecodable bytes all come back as nullopt.
    std::optional<Sd_message> receive() {
        Bytes buffer(65536);
        const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), 0);
        Sd_message message;
        if (size <= 0 ||
            decode(buffer.data(), static_cast<std::size_t>(size), message) != Message_error::none) {
            return std::nullopt;
        }
        return message;
    }

private:
    static sockaddr_in to(const char* text) {
        sockaddr_in address_in{};
        address_in.sin_family = AF_INET;
        address_in.sin_port = htons(sd_port);
        address_in.sin_addr.s_addr = htonl(address(text).to_uint());
        return address_in;
    }
    int fd_;
};

// Each row builds its bad datagram through a Remote_peer, so session numbers advance as a real
// peer's would. It also names the log line the server must write when it drops the bad input.
struct Bad_input_case {
    const char* name;
    std::function<Bytes(Remote_peer&)> make;
    const char* log_line;
};

// An OfferService for instance 1 with TTL 3. As the rows below use it, an option run is an index
// and a count into the options array, so {0, 1} means the first option alone.
Entry offer_of(std::uint16_t service, Option_run options) {
    return service_entry(Entry_type::offer_service, service, 1, 3, options);
}
Option udp_option() {
    return ipv4_endpoint_option({address("127.0.0.9"), 30501, Protocol::udp});
}
// A message of the peer, then changed in place; the length field follows the size.
Bytes altered(Remote_peer& peer, std::vector<Entry> entries, std::vector<Option> options,
              const std::function<void(Bytes&)>& change) {
    Bytes bytes = peer.message(Channel::unicast, std::move(entries), std::move(options));
    change(bytes);
    // The SOME/IP length field at bytes 4 to 7 counts everything after itself, so after change()
    // it is rewritten big-endian as size minus 8. For example, a 40-byte message gets 0x00000020.
    const auto length = static_cast<std::uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    return bytes;
}
// In an SD message, the 16-byte SOME/IP header and 4 bytes of flags and reserved put the
// entries-array length at 20 and the first entry at 24.
constexpr std::size_t entries_length_at = 20;
constexpr std::size_t first_entry_at = 24;

const Bad_input_case bad_input_cases[] = {
    {"ShortDatagram", [](Remote_peer&) { return Bytes(7, 0xFF); },
     "ignored a message from 127.0.0.9: shorter than a SOME/IP header"},
    {"TruncatedEntriesArray",
     [](Remote_peer& peer) {
         // The low byte 0x40 makes the entries length claim 64 bytes. Only 32 bytes follow the
         // length field: one 16-byte entry plus the options part.
         return altered(peer, {offer_of(0x4301, {0, 1})}, {udp_option()},
                        [](Bytes& b) { b[entries_length_at + 3] = 0x40; });
     },
     "ignored a message from 127.0.0.9: entries array runs past the message end"},
    {"OptionIndexBeyondArray",
     [](Remote_peer& peer) {
         return peer.message(Channel::unicast, {offer_of(0x4301, {1, 1})}, {udp_option()});
     },
     "ignored entry 0 of a message from 127.0.0.9 (type 0x01): option index or count beyond "
     "the options array"},
    {"OptionCountBeyondArray",
     [](Remote_peer& peer) {
         Entry entry = offer_of(0x4301, {0, 1});
         entry.second = {0, 2};
         return peer.message(Channel::unicast, {entry}, {udp_option()});
     },
     "ignored entry 0 of a message from 127.0.0.9 (type 0x01): option index or count beyond "
     "the options array"},
    {"UnknownEntryType",
     [](Remote_peer& peer) {
         Entry entry = offer_of(0x4301, {0, 1});
         entry.type = 0x05;
         return peer.message(Channel::unicast, {entry}, {udp_option()});
     },
     "ignored entry 0 of a message from 127.0.0.9 (type 0x05): unknown entry type"},
    {"UnknownOptionType",
     [](Remote_peer& peer) {
         // Type 0x77 with a three-byte body still parses as a message. The log line shows only
         // that option is ignored, not the whole message.
         return peer.message(Channel::unicast, {offer_of(0x4301, {0, 1})},
                             {Option{0x77, {0x00, 0x01, 0x02}}});
     },
     "ignored an option of type 0x77 of entry 0 of a message from 127.0.0.9: not an IPv4 "
     "endpoint option"},
    {"ZeroLengthOption",
     [](Remote_peer& peer) {
         // Type 0x04 with body {0x00} encodes as a length 1 option. Dropping that byte leaves a
         // three-byte option header, and the rewritten lengths keep the array consistent while the
         // option itself is empty.
         return altered(peer, {offer_of(0x4301, {0, 1})}, {Option{0x04, {0x00}}}, [](Bytes& b) {
             b.pop_back();            // the option's only byte
             b[b.size() - 2] = 0;     // option length 0
             b[b.size() - 4] = 0x03;  // options array: just the option header
         });
     },
     "ignored a message from 127.0.0.9: option with length 0"},
    {"OptionClaimsMoreThanItHas",
     [](Remote_peer& peer) {
         // The UDP option is 2 length bytes, a type byte and 9 body bytes, so its low length byte
         // sits 11 bytes from the end.
         return altered(peer, {offer_of(0x4301, {0, 1})}, {udp_option()},
                        [](Bytes& b) { b[b.size() - 11] = 0x0C; });  // length 12, has 9
     },
     "ignored a message from 127.0.0.9: option claims more bytes than the options array has"},
    {"EndpointOptionOfWrongLength",
     [](Remote_peer& peer) {
         // One extra body byte makes the endpoint option 10 bytes long where 9 are expected.
         Option option = udp_option();
         option.body.push_back(0);
         return peer.message(Channel::unicast, {offer_of(0x4301, {0, 1})}, {option});
     },
     "IPv4 endpoint option length is not 9"},
    {"NotSdHeader",
     [](Remote_peer& peer) { return altered(peer, {}, {}, [](Bytes& b) { b[3] = 0x01; }); },
     "ignored a message from 127.0.0.9: not a service-discovery message"},
};

// Inherits SdSockets for the per-test network namespace and adds the row parameter.
class SdBadInput : public SdSockets, public ::testing::WithParamInterface<Bad_input_case> {};

// The same Remote_peer sends the bad datagram and then a good FindService, so its unicast session
// count carries on between them. The server must answer the find with exactly one OfferService for
// 0x4302 with TTL 3.
TEST_P(SdBadInput, IsIgnoredWithALogLineAndTheNextGoodMessageIsAnswered) {
    ara::log::Log_capture capture;
    Participant server(settings_for("127.0.0.2", true));
    server.start();
    server.sd.offer(appl_services());
    Raw_peer raw;
    Remote_peer peer("127.0.0.9");

    raw.send(GetParam().make(peer));
    EXPECT_TRUE(capture.wait_for(GetParam().log_line, patience))
        << "log lines: " << ::testing::PrintToString(capture.texts());
    // The offers in the bad datagrams are for 0x4301, so an empty table shows nothing from them
    // was taken in.
    EXPECT_THAT(server.sd.offers(0x4301, any_instance), IsEmpty());

    // A reply reaching the raw socket shows the server still handles input after the bad datagram.
    // receive() gives up after its two-second timeout.
    raw.send(peer.message(Channel::unicast, {find_entry(0x4302, 1)}));
    const auto answer = raw.receive();
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->entries.size(), 1U);
    EXPECT_EQ(answer->entries[0].type, static_cast<std::uint8_t>(Entry_type::offer_service));
    EXPECT_EQ(answer->entries[0].service, 0x4302);
    EXPECT_EQ(answer->entries[0].ttl, 3U);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdBadInput, ::testing::ValuesIn(bad_input_cases),
                         qiva::testing::Case_name{});

}  // namespace
