// The daemon found by service discovery: qiva-tee-sim and qiva_service on 127.0.0.2 in a
// network namespace of the test's own, a client on 127.0.0.3 that knows only service ids, and
// plain sockets on 127.0.0.4 acting as a peer of their own. The client finds the thirteen
// services, calls one method of each and follows the ApplServices events through a container
// load, a stop of the daemon and its restart; tshark then decodes the capture and a table of
// cases checks the discovery entries and options it shows. Bad discovery input sent to the
// daemon is ignored with a log line while the next good message is still answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding/codec.h"
#include "core/lib_qiva.h"
#include "core/type_id_config.h"
#include "platform/com/component_singleton.h"
#include "platform/com/service_consumer.h"
#include "platform/log/log_capture.h"
#include "platform/someip/sd/sd_message.h"
#include "tests/someip/daemon_client.h"
#include "tests/someip/daemon_processes.h"
#include "tests/someip/raw_peer.h"
#include "tests/someip/transport_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;
using ac::com::Subscription_state;
using ac::com::cpp_binding::Payload;
using eb::com::runtime::Service_handle;
using eb::com::runtime::Service_handle_container;
using qiva::testing::built_program;
using qiva::testing::Child_process;
using qiva::testing::source_file;
using qiva::testing::Temp_dir;

constexpr const char* daemon_address = "127.0.0.2";
constexpr const char* client_address = "127.0.0.3";
constexpr const char* peer_address = "127.0.0.4";
constexpr std::uint16_t daemon_port = 30501;
constexpr auto patience = 10s;

// A type id of a 16-byte key: reading it needs the trusted application.
std::uint16_t key_type_id() {
    const dlc::Key_set key_set =
        dlc::load_key_set(source_file("tests/dlc/vectors/keyset_full.json"));
    for (const auto& entry : dlc::resolve_entries(
             key_set, dlc::read_root_key(source_file("tests/dlc/vectors/root_key.bin")))) {
        if (entry.header.genus == kGenusKey16) {
            return entry.header.type_id;
        }
    }
    return 0;
}

// The readiness messages the daemon sends its service manager: READY=1 once it serves, and
// WATCHDOG=1 right after each key-status poll, before it sleeps for a second.
class Notify_socket {
public:
    explicit Notify_socket(std::string path)
        : path_(std::move(path)), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ~Notify_socket() { ::close(fd_); }
    Notify_socket(const Notify_socket&) = delete;
    Notify_socket& operator=(const Notify_socket&) = delete;

    const std::string& path() const { return path_; }
    // Drops the messages that arrived so far.
    void drain() {
        char buffer[512];
        while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    // Waits for a message containing text, skipping others.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeval limit{static_cast<time_t>(std::max<long>(left.count(), 1) / 1000),
                          static_cast<suseconds_t>(std::max<long>(left.count(), 1) % 1000 * 1000)};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char buffer[512];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got < 0) {
                return false;
            }
            if (std::string(buffer, static_cast<std::size_t>(got)).find(text) !=
                std::string::npos) {
                return true;
            }
        }
    }

private:
    std::string path_;
    int fd_;
};

// A discovery entry as tshark decodes it, with the endpoint options it references.
struct Entry_row {
    std::string source;
    std::string destination;
    unsigned type{0};
    unsigned service{0};
    unsigned instance{0};
    unsigned major{0};
    unsigned ttl{0};
    unsigned minor{0};
    unsigned eventgroup{0};
    unsigned counter{0};
    std::vector<std::string> endpoints;  // "127.0.0.2:30501/6"
};

unsigned number(const nlohmann::json& object, const char* field) {
    return object.contains(field)
               ? static_cast<unsigned>(std::stoul(object.at(field).get<std::string>(), nullptr, 0))
               : 0U;
}

// Every discovery entry of a tshark JSON decode, in capture order.
std::vector<Entry_row> entry_rows(const nlohmann::json& packets) {
    std::vector<Entry_row> rows;
    for (const nlohmann::json& packet : packets) {
        const nlohmann::json& layers = packet.at("_source").at("layers");
        const nlohmann::json& sd = layers.at("someipsd");
        std::map<unsigned, std::string> options;
        if (sd.contains("someipsd.options")) {
            for (const auto& [key, option] : sd.at("someipsd.options").items()) {
                if (option.contains("someipsd.option.ipv4address")) {
                    options[static_cast<unsigned>(std::stoul(key))] =
                        option.at("someipsd.option.ipv4address").get<std::string>() + ":" +
                        option.at("someipsd.option.port").get<std::string>() + "/" +
                        option.at("someipsd.option.proto").get<std::string>();
                }
            }
        }
        nlohmann::json entries = sd.at("someipsd.entries").at("someipsd.entry");
        if (!entries.is_array()) {
            entries = nlohmann::json::array({entries});
        }
        for (const nlohmann::json& entry : entries) {
            Entry_row row;
            row.source = layers.at("ip").at("ip.src").get<std::string>();
            row.destination = layers.at("ip").at("ip.dst").get<std::string>();
            row.type = number(entry, "someipsd.entry.type");
            row.service = number(entry, "someipsd.entry.serviceid");
            row.instance = number(entry, "someipsd.entry.instanceid");
            row.major = number(entry, "someipsd.entry.majorver");
            row.ttl = number(entry, "someipsd.entry.ttl");
            row.minor = number(entry, "someipsd.entry.minorver");
            row.eventgroup = number(entry, "someipsd.entry.eventgroupid");
            row.counter = number(entry, "someipsd.entry.counter");
            for (const auto& [index, count] :
                 {std::pair(number(entry, "someipsd.entry.index1"),
                            number(entry, "someipsd.entry.numopt1")),
                  std::pair(number(entry, "someipsd.entry.index2"),
                            number(entry, "someipsd.entry.numopt2"))}) {
                for (unsigned i = index; i < index + count; ++i) {
                    row.endpoints.push_back(options.count(i) != 0 ? options[i] : "?");
                }
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

class Daemon_found_by_discovery : public ::testing::Test {
protected:
    void SetUp() override {
        // First thing: no thread may exist yet when the process changes its namespace.
        const std::string unavailable =
            qiva::testing::enter_network_namespace({daemon_address, client_address, peer_address});
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        capture_ = std::make_unique<Child_process>(
            std::vector<std::string>{"/usr/bin/dumpcap", "-i", "lo", "-w", capture_file()},
            std::map<std::string, std::string>{});
        ASSERT_TRUE(capture_->wait_for_output("File:", 10s)) << capture_->output_text();
        tee_ = std::make_unique<Child_process>(
            std::vector<std::string>{built_program("tools/qiva-tee-sim/qiva-tee-sim"), "--socket",
                                     dir_.file("tee.sock"), "--storage", store_.file("store"),
                                     "--root-key", root_key_file()},
            std::map<std::string, std::string>{});
        ASSERT_TRUE(tee_->wait_for_output("qiva-tee-sim: ready on", 10s)) << tee_->output_text();
        start_daemon();

        ::setenv("QIVA_PLATFORM_ADDRESS", client_address, 1);
        ::setenv("QIVA_PLATFORM_SOMEIP_PORT", "0", 1);
        runtime_ = std::make_unique<ac::com::runtime::Component_singleton>(false, "");
    }

    void TearDown() override { stop_all(); }

    void start_daemon() {
        daemon_ = std::make_unique<Child_process>(
            std::vector<std::string>{built_program("service/qiva_service")},
            std::map<std::string, std::string>{
                {"QIVA_PLATFORM_ADDRESS", daemon_address},
                {"QIVA_PLATFORM_SOMEIP_PORT", std::to_string(daemon_port)},
                {"QIVA_PLATFORM_TEE_SOCKET", dir_.file("tee.sock")},
                {"QIVA_PLATFORM_STM_SOCKET", dir_.file("stm.sock")},
                {"QIVA_PLATFORM_FS_ROOT", dir_.path()},
                {"QIVA_PLATFORM_LOG_CONSOLE", "1"},
                {"NOTIFY_SOCKET", notify_.path()},
                {"WATCHDOG_USEC", "60000000"}});
        ASSERT_TRUE(daemon_->wait_for_output("QIVA service started", 30s))
            << daemon_->output_text();
    }

    void stop_daemon() {
        if (!daemon_) {
            return;
        }
        daemon_->send_signal(SIGTERM);
        const auto status = daemon_->wait_for_exit(30s);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << daemon_->output_text();
        daemon_.reset();
    }

    // The client first, then the daemon, its trusted application and the capture.
    void stop_all() {
        runtime_.reset();
        if (tee_) {
            tee_->send_signal(SIGCONT);
        }
        stop_daemon();
        if (tee_) {
            tee_->send_signal(SIGTERM);
            tee_->wait_for_exit(10s);
            tee_.reset();
        }
        if (capture_) {
            capture_->send_signal(SIGINT);
            capture_->wait_for_exit(10s);
            capture_.reset();
        }
    }

    static std::string root_key_file() { return source_file("tests/dlc/vectors/root_key.bin"); }
    std::string capture_file() const { return dir_.file("wire.pcapng"); }

    // A container of the full example key set with this counter, under this root key.
    Bytes container(int counter, const std::string& root_key, bool renewed = false) {
        return containers_.build(counter, root_key, renewed);
    }

    std::unique_ptr<ac::com::Remote_service> connect(const Service_handle& handle) {
        return handle.transport().connect(handle);
    }

    std::string tshark(const std::vector<std::string>& options) const {
        return tshark_decode(capture_file(), options);
    }

    Temp_dir dir_;
    Temp_dir store_ = Temp_dir::in_memory();
    Example_containers containers_{dir_};
    Notify_socket notify_{dir_.file("notify.sock")};
    std::unique_ptr<Child_process> capture_;
    std::unique_ptr<Child_process> tee_;
    std::unique_ptr<Child_process> daemon_;
    std::unique_ptr<ac::com::runtime::Component_singleton> runtime_;
};

// How each kind of entry must look on the wire.
struct Entry_case {
    const char* name;
    std::function<void(const std::vector<Entry_row>& rows)> check;
};

bool is(const Entry_row& row, sd::Entry_type type) {
    return row.type == static_cast<unsigned>(type);
}

const Entry_case entry_cases[] = {
    {"FindsAskForAnyInstanceAndVersion",
     [](const std::vector<Entry_row>& rows) {
         int finds = 0;
         for (const Entry_row& row : rows) {
             if (is(row, sd::Entry_type::find_service) && row.source == client_address) {
                 ++finds;
                 EXPECT_EQ(row.instance, sd::any_instance);
                 EXPECT_EQ(row.major, sd::any_major);
                 EXPECT_EQ(row.minor, sd::any_minor);
                 EXPECT_TRUE(row.endpoints.empty());
             }
         }
         EXPECT_GT(finds, 0);
     }},
    {"OffersCarryTtl3AndTheSlotsEndpoints",
     [](const std::vector<Entry_row>& rows) {
         int offers = 0;
         for (const Entry_row& row : rows) {
             if (is(row, sd::Entry_type::offer_service) && row.ttl != 0 && row.service == 0x4301) {
                 ++offers;
                 EXPECT_EQ(row.source, daemon_address);
                 EXPECT_EQ(row.ttl, 3U);
                 EXPECT_EQ(row.major, 1U);
                 EXPECT_EQ(row.endpoints,
                           (std::vector<std::string>{"127.0.0.2:30501/6", "127.0.0.2:30501/17"}));
             }
         }
         EXPECT_GT(offers, 4);
     }},
    {"EveryInstanceIsWithdrawnWithTtl0",
     [](const std::vector<Entry_row>& rows) {
         std::set<unsigned> withdrawn;
         for (const Entry_row& row : rows) {
             if (is(row, sd::Entry_type::offer_service) && row.ttl == 0) {
                 EXPECT_EQ(row.source, daemon_address);
                 withdrawn.insert(row.service << 16U | row.instance);
             }
         }
         EXPECT_EQ(withdrawn.size(), 13U + 4U);  // and the four diagnostic monitors
     }},
    {"AcksCopyServiceInstanceMajorEventgroupAndCounter",
     [](const std::vector<Entry_row>& rows) {
         int subscribes = 0;
         for (std::size_t i = 0; i < rows.size(); ++i) {
             const Entry_row& subscribe = rows[i];
             if (!is(subscribe, sd::Entry_type::subscribe_eventgroup) || subscribe.ttl == 0 ||
                 subscribe.source != client_address) {
                 continue;
             }
             ++subscribes;
             EXPECT_EQ(subscribe.endpoints.size(), 1U);
             const auto ack = std::find_if(
                 rows.begin() + static_cast<long>(i), rows.end(), [&](const Entry_row& row) {
                     return is(row, sd::Entry_type::subscribe_eventgroup_ack) &&
                            row.destination == client_address &&
                            row.eventgroup == subscribe.eventgroup;
                 });
             ASSERT_NE(ack, rows.end());
             EXPECT_EQ(ack->source, daemon_address);
             EXPECT_EQ(ack->service, subscribe.service);
             EXPECT_EQ(ack->instance, subscribe.instance);
             EXPECT_EQ(ack->major, subscribe.major);
             EXPECT_EQ(ack->counter, subscribe.counter);
             EXPECT_GT(ack->ttl, 0U);
         }
         EXPECT_GE(subscribes, 4);  // two eventgroups, before and after the restart
     }},
    {"AnUnknownEventgroupIsRefusedWithTtl0",
     [](const std::vector<Entry_row>& rows) {
         const auto nack = std::find_if(rows.begin(), rows.end(), [](const Entry_row& row) {
             return is(row, sd::Entry_type::subscribe_eventgroup_ack) &&
                    row.destination == peer_address;
         });
         ASSERT_NE(nack, rows.end());
         EXPECT_EQ(nack->ttl, 0U);
         EXPECT_EQ(nack->service, 0x4302U);
         EXPECT_EQ(nack->eventgroup, 9U);
     }},
};

TEST_F(Daemon_found_by_discovery, ClientsFindSubscribeAndFollowAStopAndARestart) {
    // Everything of the client goes before the client's runtime does.
    {
        ara::log::Log_capture log;
        std::vector<std::string> services;
        for (const First_call& call : first_calls()) {
            services.emplace_back(call.service);
        }
        Finds finds(runtime_->get_service_finder(), services, patience);
        ASSERT_TRUE(finds.wait_all(true));

        // Each instance, found by its service id alone, answers.
        for (const First_call& call : first_calls()) {
            const Service_handle handle = finds.handle(call.service);
            EXPECT_EQ(handle.instance_id(), "1");
            EXPECT_EQ(handle.endpoint(), "127.0.0.2:30501");
            const Call_result result =
                wait(connect(handle)->call(call.method, call.request), patience);
            EXPECT_EQ(result.outcome, Outcome::reply) << call.service << ": " << result.text;
        }

        // The two key-type events of a container load arrive with the type ids it changed.
        const auto appl = connect(finds.handle(appl_services));
        const auto routine = connect(finds.handle(handle_dlc));
        Key_type_events events(*appl, patience);
        ASSERT_TRUE(events.wait_subscribed(1));
        // Each new subscriber asks its event for the current value, which these events cannot give.
        EXPECT_TRUE(daemon_->wait_for_output("Event_request_update_err", patience));
        load(*routine, container(42, root_key_file()), patience);
        std::vector<std::uint16_t> every_type_id(core::kTypeIdTable.begin(),
                                                 core::kTypeIdTable.end());
        const auto first = events.wait_samples();
        ASSERT_EQ(first.size(), 2U);
        for (const auto& [event, ids] : first) {
            std::vector<std::uint16_t> sorted = ids;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_TRUE(std::includes(sorted.begin(), sorted.end(), every_type_id.begin(),
                                      every_type_id.end()))
                << "event " << event;
        }

        // A peer's subscription to an eventgroup ApplServices does not have is refused.
        Raw_udp peer(peer_address, sd::sd_port);
        sd::Entry unknown;
        unknown.type = static_cast<std::uint8_t>(sd::Entry_type::subscribe_eventgroup);
        unknown.first = {0, 1};
        unknown.service = 0x4302;
        unknown.instance = 1;
        unknown.major = 1;
        unknown.ttl = 3;
        unknown.eventgroup = 9;
        sd::Sd_message subscribe{1, sd::flag_reboot | sd::flag_unicast, {unknown}, {}};
        subscribe.options = {sd::ipv4_endpoint_option(
            {asio::ip::make_address_v4(peer_address), peer.port(), Protocol::udp})};
        peer.send_to(daemon_address, sd::sd_port, sd::encode(subscribe));
        const auto refused = peer.receive(patience);
        ASSERT_TRUE(refused);

        // Stopped: the withdrawals reach every search and a call left waiting fails. The call
        // waits on a trusted application that is held still; the daemon sees the stop after
        // the sleep that follows its key-status poll, while the call still waits.
        const auto type_ids = connect(finds.handle(type_id_access));
        notify_.drain();
        ASSERT_TRUE(notify_.wait_for("WATCHDOG=1", patience));
        tee_->send_signal(SIGSTOP);
        auto waiting = type_ids->call(2, encode(key_type_id()));
        daemon_->send_signal(SIGTERM);
        EXPECT_TRUE(finds.wait_all(false));
        EXPECT_TRUE(events.wait_pending());
        const Call_result failed = wait(std::move(waiting), patience);
        EXPECT_EQ(failed.outcome, Outcome::service_not_available) << failed.text;
        tee_->send_signal(SIGCONT);
        const auto status = daemon_->wait_for_exit(30s);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << daemon_->output_text();
        daemon_.reset();

        // Restarted: seen as a reboot, found again, subscribed again, and its events arrive.
        notify_.drain();
        start_daemon();
        EXPECT_TRUE(log.wait_for("127.0.0.2 rebooted", patience));
        ASSERT_TRUE(finds.wait_all(true));
        ASSERT_TRUE(events.wait_subscribed(2));
        // The daemon's first poll announces every type id; whether it reached the client depends
        // on how soon the subscription came. Two polls later it has arrived if it ever will.
        ASSERT_TRUE(notify_.wait_for("WATCHDOG=1", patience));
        ASSERT_TRUE(notify_.wait_for("WATCHDOG=1", patience));
        events.forget_samples();
        load(*routine, container(43, dir_.file("next_root.bin"), true), patience);
        const auto second = events.wait_samples();
        ASSERT_EQ(second.size(), 2U) << daemon_->output_text();
        for (const auto& [event, ids] : second) {
            EXPECT_GE(ids.size(), core::kTypeIdCount - 1) << "event " << event;
        }
        events.end();
    }
    stop_all();
    if (const char* keep = std::getenv("QIVA_TEST_KEEP_CAPTURE")) {
        std::filesystem::copy_file(capture_file(), keep,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Nothing in the capture is malformed or flagged as an error.
    EXPECT_EQ(tshark({"-Y", "_ws.malformed || _ws.expert.severity >= 0x00800000"}), "");
    // Each before-event went out ahead of its after-event.
    const std::string order =
        tshark({"-Y", "someip.messageid == 0x43028001 || someip.messageid == 0x43028000", "-T",
                "fields", "-e", "someip.messageid"});
    std::string pairs;
    while (pairs.size() < order.size()) {
        pairs += "0x43028001\n0x43028000\n";
    }
    EXPECT_EQ(order, pairs);
    EXPECT_GE(order.size(), 2 * std::string("0x43028001\n0x43028000\n").size());
    const std::vector<Entry_row> rows = entry_rows(nlohmann::json::parse(
        tshark({"-Y", "someipsd", "-T", "json", "--no-duplicate-keys", "-J", "ip someipsd"})));
    for (const Entry_case& entry_case : entry_cases) {
        SCOPED_TRACE(entry_case.name);
        entry_case.check(rows);
    }
}

// The tester finds the daemon like any client and reports its answers with their exit codes.
TEST_F(Daemon_found_by_discovery, TheTesterFindsTheDaemonAndReportsItsAnswers) {
    const std::map<std::string, std::string> tester_address{
        {"QIVA_PLATFORM_ADDRESS", peer_address}};
    const std::string tester = built_program("tools/qiva-tester/qiva-tester");
    const qiva::testing::Run_result state =
        qiva::testing::run_program({tester, "--json", "routine", "C00F", "run"}, tester_address);
    EXPECT_EQ(state.exit_code, 0) << state.output;
    EXPECT_NE(state.output.find(R"("routine_status":{"name":"succeeded","code":36})"),
              std::string::npos)
        << state.output;
    const qiva::testing::Run_result refused = qiva::testing::run_program(
        {tester, "--json", "typeid", "GetKey", "0x9999"}, tester_address);
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(refused.output.find(R"("error":{"name":"QIVA_ERROR_INVALID_TYPEID","code":20})"),
              std::string::npos)
        << refused.output;
}

// What a participant may receive that no well-behaved one sends; each is ignored with a log
// line, and the daemon still answers the find that follows.
struct Bad_input {
    const char* name;
    Bytes datagram;
    const char* logged;
};

Bytes sd_bytes(const sd::Sd_message& message) {
    return sd::encode(message);
}

sd::Entry find_entry(std::uint16_t service) {
    sd::Entry entry;
    entry.type = static_cast<std::uint8_t>(sd::Entry_type::find_service);
    entry.service = service;
    entry.instance = sd::any_instance;
    entry.major = sd::any_major;
    entry.minor = sd::any_minor;
    entry.ttl = 3;
    return entry;
}

// Overwrites the bytes at `at` (offset into the datagram) with `bytes`.
Bytes patched(Bytes datagram, std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), datagram.begin() + static_cast<long>(at));
    return datagram;
}

// SOME/IP header 16, flags and reserved 4, entries length 4, then the entries.
constexpr std::size_t entries_at = 24;
constexpr std::size_t entry_size = 16;

std::vector<Bad_input> bad_inputs() {
    const Bytes good_find = sd_bytes({1, sd::flag_unicast, {find_entry(0x4301)}, {}});
    sd::Entry offer;
    offer.type = static_cast<std::uint8_t>(sd::Entry_type::offer_service);
    offer.first = {0, 1};
    offer.service = 0x7777;
    offer.instance = 1;
    offer.major = 1;
    offer.ttl = 3;
    const sd::Option endpoint =
        sd::ipv4_endpoint_option({asio::ip::make_address_v4(peer_address), 40000, Protocol::tcp});
    const Bytes with_option = sd_bytes({1, sd::flag_unicast, {offer}, {endpoint}});
    const std::size_t options_at = entries_at + entry_size + 4;
    // Half an entry where the entries array announces a whole one; the SOME/IP length agrees.
    Bytes truncated(good_find.begin(), good_find.begin() + entries_at + entry_size / 2);
    truncated[7] = static_cast<std::uint8_t>(truncated.size() - 8);
    return {
        {"TruncatedEntriesArray", truncated, "entries array runs past the message end"},
        {"OptionIndexBeyondTheOptions", patched(with_option, entries_at + 1, {5}),
         "option index or count beyond the options array"},
        {"OptionCountBeyondTheOptions", patched(with_option, entries_at + 3, {0x30}),
         "option index or count beyond the options array"},
        {"UnknownEntryType", patched(good_find, entries_at, {0x42}), "unknown entry type"},
        {"UnknownOptionType", patched(with_option, options_at + 2, {0x77}),
         "ignored an option of type 0x77"},
        {"ZeroLengthOption", patched(with_option, options_at, {0, 0}), "option with length 0"},
        {"OptionClaimsMoreThanItHas", patched(with_option, options_at, {0, 0x40}),
         "option claims more bytes than the options array has"},
    };
}

// The session id of a discovery message sits in its SOME/IP header; a peer counts it up.
Bytes with_session(Bytes datagram, std::uint16_t session) {
    return patched(std::move(datagram), 10,
                   {static_cast<std::uint8_t>(session >> 8U), static_cast<std::uint8_t>(session)});
}

TEST_F(Daemon_found_by_discovery, BadDiscoveryInputIsIgnoredWithALogLineAndTheNextFindIsAnswered) {
    Raw_udp peer(peer_address, sd::sd_port);
    std::uint16_t session = 1;
    for (const Bad_input& row : bad_inputs()) {
        SCOPED_TRACE(row.name);
        const std::size_t logged_before = daemon_->lines_with(row.logged);
        peer.send_to(daemon_address, sd::sd_port, with_session(row.datagram, session++));
        EXPECT_TRUE(daemon_->wait_for_lines(row.logged, logged_before + 1, patience))
            << daemon_->output_text();

        const sd::Sd_message find{session++, sd::flag_unicast, {find_entry(0x4301)}, {}};
        peer.send_to(daemon_address, sd::sd_port, sd_bytes(find));
        const auto answer = peer.receive(patience);
        ASSERT_TRUE(answer);
        sd::Sd_message offer;
        ASSERT_EQ(sd::decode(answer->data(), answer->size(), offer), sd::Message_error::none);
        ASSERT_EQ(offer.entries.size(), 1U);
        EXPECT_EQ(offer.entries[0].type, static_cast<std::uint8_t>(sd::Entry_type::offer_service));
        EXPECT_EQ(offer.entries[0].service, 0x4301);
    }
}

}  // namespace
}  // namespace qiva::someip::testing
