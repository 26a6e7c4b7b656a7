// The daemon under load on the wire: qiva-tee-sim and qiva_service run on 127.0.0.2 in a
// network namespace of the test's own; eight clients, each a SOME/IP transport of its own on an
// address of its own (127.0.0.10 to .17), call the daemon for a bounded time: item reads and
// their metadata, key lists, the key-set hash, the training counter, and routines. Client 0
// also applies a container every 100 ms, alternating between two key sets (the example set and
// a variant whose items, versions and attributes differ), each with the next training counter.
//
// Which answer is right: the core applies a container under its lock, so every answer
// reflects exactly one key set. Container k is in force from the moment its Start is sent
// until the results of container k + 1 confirm that one applied. A reply to a call sent at t0
// and received at t1 (for a routine: its Start sent at t0, its results received at t1) must
// equal byte for byte what one of the key sets in force at some moment of [t0, t1] gives.
//
// Nothing may be lost (every call answered within its time-out), no answer may be wrong, and
// the daemon's and the trusted-application host's open descriptors (/proc/PID/fd) and, in a
// build without sanitizers, their resident memory (VmRSS) stay flat: after a warm-up of a
// quarter of the run, no sample exceeds the warm-up sample by more than kFdSlack descriptors
// or kRssSlackKib KiB. Sanitizers keep freed memory and shadow pages of their own, so their
// builds check descriptors only.
//
// QIVA_LOAD_SECONDS sets the duration (default 3); scripts/soak runs it for minutes and reads
// the figures this test prints ("load: ...").
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binding/codec.h"
#include "core/lib_qiva.h"
#include "core/type_id_config.h"
#include "platform/com/static_thread_pool.h"
#include "platform/someip/someip_transport.h"
#include "tests/someip/daemon_client.h"
#include "tests/someip/reply_bytes.h"
#include "tests/someip/transport_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"
#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"
#include "tools/qiva-dlc/root_key.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QIVA_LOAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QIVA_LOAD_SANITIZED 1
#endif
#endif

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qiva::testing::built_program;
using qiva::testing::Child_process;
using qiva::testing::source_file;
using qiva::testing::Temp_dir;

constexpr const char* server_address = "127.0.0.2";
constexpr std::uint16_t server_port = 30501;
constexpr int client_count = 8;
constexpr auto container_period = 100ms;
// Long enough for a call that waits behind a container under ThreadSanitizer.
constexpr auto answer_timeout = 30s;
constexpr auto sample_period = 200ms;
constexpr long kFdSlack = 2;  // a store commit's temporary file, a connection being replaced
constexpr long kRssSlackKib = 4096;

namespace service {
constexpr const char* diag_services = "qiva::interfaces::diagservices::DiagServices";
constexpr const char* training_counter =
    "zet::services::diag::d_2c56::DataIdentifier_QivaTrainingCounter";
constexpr const char* key_list = "zet::services::diag::d_2c60::DataIdentifier_QivaKeyList";
constexpr const char* check_hash =
    "zet::services::diag::r_c00b::RoutineService_QivaCheckVerificationHash";
constexpr const char* state = "zet::services::diag::r_c00f::RoutineService_QivaGetState";
}  // namespace service

constexpr std::uint16_t request_results = 1;
constexpr std::uint16_t start = 2;
constexpr std::uint16_t read = 1;

using Block16 = std::array<std::uint8_t, 16>;
using Control = std::array<std::uint8_t, 1>;

int load_seconds() {
    const char* text = std::getenv("QIVA_LOAD_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 3;
    return std::max(seconds, 1);
}

// ---- What a key set answers ------------------------------------------------------------------

// One of the two key sets, resolved: what the services answer that does not depend on the
// training counter.
struct Key_set_variant {
    dlc::Key_set key_set;
    std::vector<dlc::Resolved_entry> entries;
    Bytes key_list_reply;    // data identifier 2C60
    Bytes typed_list_reply;  // DiagServices method 3
    Bytes state_results;     // routine C00F
};

// A container of the run: which variant with which counter, and when it was in force.
struct Applied_container {
    int variant;
    std::uint16_t counter;
    Block16 hash;
    Clock::time_point start_sent;
    std::optional<Clock::time_point> confirmed;
};

// The second key set: every item but the root key changes its last byte and its version, so
// derived keys change too; the container attributes and the attribute word differ as well.
dlc::Key_set variant_of(dlc::Key_set key_set) {
    for (dlc::Key_set_entry& entry : key_set.entries) {
        if (entry.type_id == core::kRootTypeId) {
            continue;
        }
        // Version 0 would mean "no item".
        entry.version = static_cast<std::uint16_t>(entry.version == 0xFFFFU ? entry.version - 1U
                                                                            : entry.version + 1U);
        if (!entry.data.empty()) {
            entry.data.back() ^= 0x5AU;
        }
    }
    key_set.attributes = {7, 8, 9};
    key_set.attribute_word = static_cast<std::uint16_t>(key_set.attribute_word ^ 0x0F0FU);
    return key_set;
}

Key_set_variant resolve_variant(dlc::Key_set key_set, const dlc::Root_key& root_key) {
    Key_set_variant variant;
    variant.entries = dlc::resolve_entries(key_set, root_key);
    Bytes list_entries;
    Bytes typed_list;
    for (const std::uint16_t type_id : core::kTypeIdTable) {
        const auto entry =
            std::find_if(variant.entries.begin(), variant.entries.end(),
                         [&](const dlc::Resolved_entry& e) { return e.header.type_id == type_id; });
        if (entry == variant.entries.end()) {
            throw std::runtime_error("the example key set lacks type id " +
                                     std::to_string(type_id));
        }
        list_entries = concat({list_entries, be16(type_id), be16(entry->header.version)});
        typed_list =
            concat({typed_list, length_field(4), be16(type_id), be16(entry->header.version)});
    }
    variant.key_list_reply = concat({{0x00, static_cast<std::uint8_t>(core::kTypeIdCount)},
                                     length_field(list_entries.size()),
                                     list_entries});
    variant.typed_list_reply = concat({length_field(typed_list.size()), typed_list});
    variant.state_results = concat({{0x24, 0x00, 0x01, 0x30},
                                    bytes_of(key_set.attributes),
                                    be16(key_set.attribute_word),
                                    {0x80, 0x00}});
    variant.key_set = std::move(key_set);
    return variant;
}

// A call and the answer it must get from a given container's key set.
struct Expected_answer {
    std::uint8_t code;
    Bytes payload;
};
using Expectation =
    std::function<Expected_answer(const Key_set_variant&, const Applied_container&)>;

struct Load_call {
    std::string what;  // for the report of a wrong answer
    const char* service;
    std::uint16_t method;
    Bytes request;
    Expectation expected;
};

// The containers applied so far, in order, shared by the applying client and the checkers.
class Container_timeline {
public:
    void started(Applied_container container) {
        std::lock_guard<std::mutex> lock(timeline_mutex_);
        applied_.push_back(container);
    }
    void confirmed(Clock::time_point when) {
        std::lock_guard<std::mutex> lock(timeline_mutex_);
        applied_.back().confirmed = when;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(timeline_mutex_);
        return applied_.size();
    }
    // The containers whose key set was in force at some moment of [t0, t1]: started by t1,
    // and not yet replaced (the next one's results not confirmed) by t0.
    std::vector<Applied_container> in_force(Clock::time_point t0, Clock::time_point t1) const {
        std::lock_guard<std::mutex> lock(timeline_mutex_);
        std::vector<Applied_container> candidates;
        for (std::size_t k = applied_.size(); k-- > 0;) {
            const bool replaced_before = k + 1 < applied_.size() && applied_[k + 1].confirmed &&
                                         *applied_[k + 1].confirmed < t0;
            if (replaced_before) {
                break;
            }
            if (applied_[k].start_sent <= t1) {
                candidates.push_back(applied_[k]);
            }
        }
        return candidates;
    }

private:
    mutable std::mutex timeline_mutex_;  // guards applied_
    std::vector<Applied_container> applied_;
};

// What all clients counted.
struct Load_figures {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> unanswered{0};
    std::atomic<std::uint64_t> wrong{0};
    std::atomic<std::uint64_t> containers{0};
    std::mutex reports_mutex;  // guards reports
    std::vector<std::string> reports;

    void report(std::string text) {
        std::lock_guard<std::mutex> lock(reports_mutex);
        if (reports.size() < 10) {
            reports.push_back(std::move(text));
        }
    }
};

std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4U];
        text += digits[byte & 0x0FU];
    }
    return text;
}

// ---- /proc figures ---------------------------------------------------------------------------

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

long open_fds(pid_t pid) {
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return error ? -1 : count;
}

struct Resource_track {
    std::string name;
    pid_t pid;
    long rss_start{-1}, rss_warm{-1}, rss_max{-1}, rss_end{-1};
    long fds_start{-1}, fds_warm{-1}, fds_max{-1}, fds_end{-1};

    void sample(bool warm_up_over) {
        const long rss = rss_kib(pid);
        const long fds = open_fds(pid);
        if (rss_start < 0) {
            rss_start = rss;
            fds_start = fds;
        }
        if (warm_up_over && rss_warm < 0) {
            rss_warm = rss;
            fds_warm = fds;
        }
        if (warm_up_over) {
            rss_max = std::max(rss_max, rss);
            fds_max = std::max(fds_max, fds);
        }
        rss_end = rss;
        fds_end = fds;
    }
    std::string text() const {
        std::ostringstream out;
        out << name << " RSS KiB start/warm/max/end " << rss_start << "/" << rss_warm << "/"
            << rss_max << "/" << rss_end << ", fds " << fds_start << "/" << fds_warm << "/"
            << fds_max << "/" << fds_end;
        return out.str();
    }
};

// ---- One client ------------------------------------------------------------------------------

class Load_client {
public:
    Load_client(int index, Container_timeline& timeline, Load_figures& figures)
        : index_(index),
          timeline_(timeline),
          figures_(figures),
          transport_(settings(index), [pool = pool_] { return pool; }),
          random_(static_cast<std::uint32_t>(index) * 7919U + 1U) {}

    // Calls `call` and waits for its answer; records the times around it.
    std::optional<ac::com::Method_reply> call(const char* service, std::uint16_t method,
                                              const Bytes& request) {
        ++figures_.calls;
        const Call_result result = wait(remote(service).call(method, request), answer_timeout);
        if (result.outcome != Outcome::reply) {
            ++figures_.unanswered;
            figures_.report("client " + std::to_string(index_) + ": " + service + " method " +
                            std::to_string(method) + " unanswered: " + result.text);
            return std::nullopt;
        }
        return result.reply;
    }

    // Checks an answer against the key sets in force while it was under way.
    void check(const std::string& what, Clock::time_point t0, Clock::time_point t1,
               const ac::com::Method_reply& reply, const Expectation& expected,
               const std::array<const Key_set_variant*, 2>& variants) {
        const std::vector<Applied_container> candidates = timeline_.in_force(t0, t1);
        for (const Applied_container& container : candidates) {
            const Expected_answer answer =
                expected(*variants[static_cast<std::size_t>(container.variant)], container);
            if (answer.code == reply.return_code && answer.payload == reply.payload) {
                return;
            }
        }
        ++figures_.wrong;
        std::string text = "client " + std::to_string(index_) + ": " + what + " answered " +
                           std::to_string(reply.return_code) + " " + hex(reply.payload) +
                           "; in force:";
        for (const Applied_container& container : candidates) {
            const Expected_answer answer =
                expected(*variants[static_cast<std::size_t>(container.variant)], container);
            text += " counter " + std::to_string(container.counter) + " -> " +
                    std::to_string(answer.code) + " " + hex(answer.payload);
        }
        figures_.report(text);
    }

    // A few calls at once, each checked on its own.
    void batch(const std::vector<Load_call>& calls,
               const std::array<const Key_set_variant*, 2>& variants) {
        const Clock::time_point t0 = Clock::now();
        std::vector<eb::com::Future<ac::com::Method_reply>> futures;
        futures.reserve(calls.size());
        for (const Load_call& load_call : calls) {
            ++figures_.calls;
            futures.push_back(remote(load_call.service).call(load_call.method, load_call.request));
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Call_result result = wait(std::move(futures[i]), answer_timeout);
            const Clock::time_point t1 = Clock::now();
            if (result.outcome != Outcome::reply) {
                ++figures_.unanswered;
                figures_.report("client " + std::to_string(index_) + ": " + calls[i].what +
                                " unanswered: " + result.text);
                continue;
            }
            check(calls[i].what, t0, t1, result.reply, calls[i].expected, variants);
        }
    }

    // A routine's Start and its results, checked as one answer over both.
    void routine(const char* service, const std::string& what, const Bytes& start_request,
                 const Expectation& expected,
                 const std::array<const Key_set_variant*, 2>& variants) {
        const Clock::time_point t0 = Clock::now();
        const auto started = call(service, start, start_request);
        if (!started) {
            return;
        }
        if (started->return_code != 0 || !started->payload.empty()) {
            ++figures_.wrong;
            figures_.report("client " + std::to_string(index_) + ": " + what + " Start answered " +
                            std::to_string(started->return_code));
            return;
        }
        const auto results = call(service, request_results, encode(Meta{}));
        if (results) {
            check(what, t0, Clock::now(), *results, expected, variants);
        }
    }

    std::mt19937& random() { return random_; }
    int index() const { return index_; }

private:
    static Transport_settings settings(int index) {
        Transport_settings settings;
        settings.address = "127.0.0." + std::to_string(10 + index);
        settings.port = 0;
        settings.client_id = static_cast<std::uint16_t>(0x1000 + index);
        return settings;
    }

    ac::com::Remote_service& remote(const char* service) {
        auto found = remotes_.find(service);
        if (found == remotes_.end()) {
            found = remotes_
                        .emplace(service, transport_.connect(transport_.handle_at(
                                              service, "1", server_address, server_port)))
                        .first;
        }
        return *found->second;
    }

    const int index_;
    Container_timeline& timeline_;
    Load_figures& figures_;
    std::shared_ptr<ac::com::static_thread_pool> pool_ =
        std::make_shared<ac::com::static_thread_pool>(2);
    Someip_transport transport_;
    std::map<std::string, std::unique_ptr<ac::com::Remote_service>> remotes_;
    std::mt19937 random_;
};

// ---- The test --------------------------------------------------------------------------------

class Daemon_under_load : public ::testing::Test {
protected:
    void SetUp() override {
        // First thing: no thread may exist yet when the process changes its namespace.
        std::vector<std::string> addresses{server_address};
        for (int i = 0; i < client_count; ++i) {
            addresses.push_back("127.0.0." + std::to_string(10 + i));
        }
        const std::string unavailable = qiva::testing::enter_network_namespace(addresses);
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        tee_ = std::make_unique<Child_process>(
            std::vector<std::string>{built_program("tools/qiva-tee-sim/qiva-tee-sim"), "--socket",
                                     dir_.file("tee.sock"), "--storage", store_.file("store"),
                                     "--root-key", vector_file("root_key.bin")},
            std::map<std::string, std::string>{});
        ASSERT_TRUE(tee_->wait_for_output("qiva-tee-sim: ready on", 10s)) << tee_->output_text();
        daemon_ = std::make_unique<Child_process>(
            std::vector<std::string>{built_program("service/qiva_service")},
            std::map<std::string, std::string>{
                {"QIVA_PLATFORM_ADDRESS", server_address},
                {"QIVA_PLATFORM_SOMEIP_PORT", std::to_string(server_port)},
                {"QIVA_PLATFORM_TEE_SOCKET", dir_.file("tee.sock")},
                {"QIVA_PLATFORM_STM_SOCKET", dir_.file("stm.sock")},
                {"QIVA_PLATFORM_FS_ROOT", dir_.path()},
                {"QIVA_PLATFORM_LOG_CONSOLE", "1"}});
        ASSERT_TRUE(daemon_->wait_for_output("QIVA service started", 30s))
            << daemon_->output_text();
    }

    void TearDown() override {
        if (daemon_) {
            daemon_->send_signal(SIGTERM);
            const auto status = daemon_->wait_for_exit(30s);
            EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                << daemon_->output_text();
            daemon_.reset();
        }
        if (tee_) {
            tee_->send_signal(SIGTERM);
            tee_->wait_for_exit(10s);
            tee_.reset();
        }
    }

    static std::string vector_file(const std::string& name) {
        return source_file("tests/dlc/vectors/" + name);
    }

    Temp_dir dir_;
    Temp_dir store_ = Temp_dir::in_memory();
    std::unique_ptr<Child_process> tee_;
    std::unique_ptr<Child_process> daemon_;
};

// The calls every client mixes: an item read by its reader, an item's metadata, both key
// lists, the key-set hash and the training counter in its two forms.
std::vector<Load_call> mixed_calls(std::mt19937& random, const Key_set_variant& any) {
    std::vector<Load_call> calls;
    const std::size_t pick = random() % any.entries.size();
    const dlc::Resolved_entry& entry = any.entries[pick];
    const std::uint16_t type_id = entry.header.type_id;
    const std::uint8_t genus = entry.header.genus;
    const auto item_of = [type_id](const Key_set_variant& variant) -> const dlc::Resolved_entry& {
        return *std::find_if(variant.entries.begin(), variant.entries.end(),
                             [&](const auto& e) { return e.header.type_id == type_id; });
    };
    if (genus == kGenusCertificate || genus == kGenusData || genus == kGenusKey16) {
        const std::uint16_t reader = genus == kGenusCertificate ? 0 : genus == kGenusData ? 1 : 2;
        calls.push_back({"read of type id " + std::to_string(type_id), type_id_access, reader,
                         encode(type_id), [item_of](const auto& variant, const auto&) {
                             const auto& item = item_of(variant);
                             return Expected_answer{
                                 0, concat({length_field(item.material.size()), item.material})};
                         }});
    }
    calls.push_back({"metadata of type id " + std::to_string(type_id), type_id_access, 3,
                     encode(type_id), [item_of](const auto& variant, const auto&) {
                         const auto& item = item_of(variant);
                         return Expected_answer{
                             0, concat({be16(item.header.version),
                                        {item.header.attributes, item.header.genus}})};
                     }});
    switch (random() % 4) {
        case 0:
            calls.push_back({"key list 2C60", service::key_list, read, encode(Meta{}),
                             [](const auto& variant, const auto&) {
                                 return Expected_answer{0, variant.key_list_reply};
                             }});
            break;
        case 1:
            calls.push_back({"typed key list",
                             service::diag_services,
                             3,
                             {},
                             [](const auto& variant, const auto&) {
                                 return Expected_answer{0, variant.typed_list_reply};
                             }});
            break;
        case 2:
            calls.push_back({"verification hash",
                             appl_services,
                             0,
                             {},
                             [](const auto&, const Applied_container& container) {
                                 return Expected_answer{
                                     0, concat({length_field(16), bytes_of(container.hash)})};
                             }});
            break;
        default:
            calls.push_back(
                {"training counter 2C56", service::training_counter, read, encode(Meta{}),
                 [](const auto&, const Applied_container& container) {
                     return Expected_answer{0, concat({{0x00}, be16(container.counter)})};
                 }});
            calls.push_back({"training counter",
                             service::diag_services,
                             7,
                             {},
                             [](const auto&, const Applied_container& container) {
                                 return Expected_answer{0, be16(container.counter)};
                             }});
            break;
    }
    return calls;
}

TEST_F(Daemon_under_load, EightClientsGetRightAnswersWhileContainersChangeTheKeySet) {
    const dlc::Key_set example = dlc::load_key_set(vector_file("keyset_full.json"));
    const dlc::Root_key first_root_key = dlc::read_root_key(vector_file("root_key.bin"));
    // The example set carries a new root key (type id 1); both sets keep it, so every
    // container after the first is sealed under it.
    const auto root_entry =
        std::find_if(example.entries.begin(), example.entries.end(),
                     [](const dlc::Key_set_entry& e) { return e.type_id == core::kRootTypeId; });
    ASSERT_NE(root_entry, example.entries.end());
    ASSERT_EQ(root_entry->data.size(), dlc::kRootKeySize);
    dlc::Root_key carried_root_key{};
    std::copy(root_entry->data.begin(), root_entry->data.end(), carried_root_key.begin());

    const Key_set_variant first = resolve_variant(example, first_root_key);
    const Key_set_variant second = resolve_variant(variant_of(example), first_root_key);
    const std::array<const Key_set_variant*, 2> variants{&first, &second};

    const int seconds = load_seconds();
    // The counter is 16 bits wide and only grows.
    const std::size_t container_limit = 0xFFFEU - example.counter;
    ASSERT_LT(static_cast<std::size_t>(seconds * 1000 / container_period.count()), container_limit)
        << "QIVA_LOAD_SECONDS=" << seconds << " needs more training-counter values than exist";

    Container_timeline timeline;
    Load_figures figures;
    std::vector<std::unique_ptr<Load_client>> clients;
    for (int i = 0; i < client_count; ++i) {
        clients.push_back(std::make_unique<Load_client>(i, timeline, figures));
    }

    // Container k: variant k % 2 with the example's counter + k.
    const auto apply_container = [&](Load_client& client, std::size_t k) {
        const int variant = static_cast<int>(k % 2);
        dlc::Key_set key_set = variants[static_cast<std::size_t>(variant)]->key_set;
        key_set.counter = static_cast<std::uint16_t>(example.counter + k);
        const dlc::Root_key& sealing_key = k == 0 ? first_root_key : carried_root_key;
        const Bytes container = dlc::build_container(key_set, sealing_key, dlc::random_nonce());
        const Block16 hash = dlc::compute_key_set_hash(
            key_set, variants[static_cast<std::size_t>(variant)]->entries, first_root_key);
        timeline.started({variant, key_set.counter, hash, Clock::now(), std::nullopt});
        ++figures.containers;
        const auto started =
            client.call(handle_dlc, start, encode(Meta{}, std::uint8_t{0}, container));
        const auto results = client.call(handle_dlc, request_results, encode(Meta{}));
        const bool applied = started && started->return_code == 0 && results &&
                             results->return_code == 0 && results->payload == Bytes{0x24, 0x00};
        if (applied) {
            timeline.confirmed(Clock::now());
        } else {
            ++figures.wrong;
            figures.report("container " + std::to_string(k) + " not applied: " +
                           (results ? hex(results->payload) : std::string("no results")));
        }
        return applied;
    };
    ASSERT_TRUE(apply_container(*clients[0], 0)) << figures.reports.front();

    Resource_track daemon{"daemon", daemon_->pid()};
    Resource_track host{"qiva-tee-sim", tee_->pid()};
    daemon.sample(false);
    host.sample(false);

    const Clock::time_point begin = Clock::now();
    const Clock::time_point deadline = begin + std::chrono::seconds(seconds);
    const Clock::time_point warm_up_end = begin + std::chrono::milliseconds(seconds * 1000) / 4;
    std::vector<std::thread> threads;
    for (const auto& client_pointer : clients) {
        threads.emplace_back([&, deadline, client_at = client_pointer.get()] {
            Load_client& client = *client_at;
            std::size_t next_container = 1;
            Clock::time_point next_container_at = Clock::now() + container_period;
            while (Clock::now() < deadline) {
                if (client.index() == 0 && Clock::now() >= next_container_at) {
                    if (!apply_container(client, next_container++)) {
                        return;
                    }
                    next_container_at += container_period;
                    continue;
                }
                if (client.index() == 1) {
                    // Asks about the newest set's hash, or half the time a hash of no set at all.
                    const Applied_container asked =
                        timeline.in_force(Clock::now(), Clock::now()).front();
                    Block16 hash = asked.hash;
                    hash[0] = static_cast<std::uint8_t>(hash[0] ^ (client.random()() % 2));
                    client.routine(
                        service::check_hash, "routine C00B", encode(Meta{}, Control{0}, hash),
                        [hash](const auto&, const Applied_container& container) {
                            return Expected_answer{
                                0,
                                {0x24, static_cast<std::uint8_t>(
                                           container.hash == hash
                                               ? QIVA_OK
                                               : QIVA_ERROR_DLC_VERIFICATION_MISMATCH)}};
                        },
                        variants);
                } else if (client.index() == 2) {
                    client.routine(
                        service::state, "routine C00F", encode(Meta{}, std::uint8_t{0}),
                        [](const Key_set_variant& variant, const auto&) {
                            return Expected_answer{0, variant.state_results};
                        },
                        variants);
                }
                client.batch(mixed_calls(client.random(), first), variants);
            }
        });
    }
    // This thread samples the two processes while the clients work.
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(sample_period);
        const bool warm = Clock::now() >= warm_up_end;
        daemon.sample(warm);
        host.sample(warm);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    daemon.sample(true);
    host.sample(true);
    clients.clear();

    std::cout << "load: " << seconds << " s, " << figures.calls.load() << " calls, "
              << static_cast<long>(static_cast<double>(figures.calls.load()) / elapsed)
              << " calls/s, " << figures.containers.load() << " containers, "
              << figures.unanswered.load() << " unanswered, " << figures.wrong.load()
              << " wrong\nload: " << daemon.text() << "\nload: " << host.text() << std::endl;
    for (const std::string& report : figures.reports) {
        ADD_FAILURE() << report;
    }
    EXPECT_EQ(figures.unanswered.load(), 0U);
    EXPECT_EQ(figures.wrong.load(), 0U);
    // The set changed both ways while the clients called, however slow the build.
    EXPECT_GE(figures.containers.load(), 3U);
    for (const Resource_track* track : {&daemon, &host}) {
        EXPECT_LE(track->fds_max, track->fds_warm + kFdSlack) << track->text();
#ifndef QIVA_LOAD_SANITIZED
        EXPECT_LE(track->rss_max, track->rss_warm + kRssSlackKib) << track->text();
#endif
    }
}

}  // namespace
}  // namespace qiva::someip::testing
