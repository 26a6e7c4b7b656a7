// The daemon on the wire: qiva-tee-sim and qiva_service run on 127.0.0.2 in a network namespace
// of the test's own, and a client on 127.0.0.3 calls every method of the thirteen services
// over TCP as a consumer of the runtime. A container built by qiva-dlc goes in through routine
// 0xC00A; every reply is checked byte for byte against the key set it carried. tshark then
// decodes the capture of the whole conversation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "binding/codec.h"
#include "core/lib_qiva.h"
#include "core/type_id_config.h"
#include "platform/com/component_singleton.h"
#include "platform/com/service_consumer.h"
#include "platform/someip/someip_transport.h"
#include "tests/someip/daemon_client.h"
#include "tests/someip/daemon_processes.h"
#include "tests/someip/raw_peer.h"
#include "tests/someip/reply_bytes.h"
#include "tests/someip/transport_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"
#include "tools/qiva-dlc/key_material.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;
using qiva::testing::built_program;
using qiva::testing::Child_process;
using qiva::testing::source_file;
using qiva::testing::Temp_dir;

constexpr const char* server_address = "127.0.0.2";
constexpr const char* client_address = "127.0.0.3";
constexpr std::uint16_t server_port = 30501;

namespace service {
// Full service names the client looks up; each one gets a consumer of its own.
constexpr const char* type_id_access = "qiva::interfaces::typeidaccess::TypeIdAccess";
constexpr const char* appl_services = "qiva::interfaces::applservices::ApplServices";
constexpr const char* diag_services = "qiva::interfaces::diagservices::DiagServices";
constexpr const char* vin = "zet::services::diag::d_2c55::DataIdentifier_QivaQivavin";
constexpr const char* training_counter =
    "zet::services::diag::d_2c56::DataIdentifier_QivaTrainingCounter";
constexpr const char* missing_keys =
    "zet::services::diag::d_2c57::DataIdentifier_QivaMissingKeyHistory";
constexpr const char* key_list = "zet::services::diag::d_2c60::DataIdentifier_QivaKeyList";
constexpr const char* handle_dlc =
    "zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer";
constexpr const char* check_hash =
    "zet::services::diag::r_c00b::RoutineService_QivaCheckVerificationHash";
constexpr const char* identity_hash =
    "zet::services::diag::r_c00c::RoutineService_QivaGetIdentityHash";
constexpr const char* pss_hash = "zet::services::diag::r_c00d::RoutineService_QivaGetPssHash";
constexpr const char* state = "zet::services::diag::r_c00f::RoutineService_QivaGetState";
constexpr const char* debug = "zet::services::diag::r_0648::RoutineService_QivaDebug";
}  // namespace service

// Method ids of the shared service shapes.
constexpr std::uint16_t cancel = 0;
// request_results and read share id 1: routine services and data identifier services have
// different method sets.
constexpr std::uint16_t request_results = 1;
constexpr std::uint16_t start = 2;
constexpr std::uint16_t read = 1;

using Block16 = std::array<std::uint8_t, 16>;
using Control = std::array<std::uint8_t, 1>;

// A routine's hash result: status, result byte and the 16 bytes, each with its length field.
Bytes hash_record(std::uint8_t status, std::uint8_t result, const Bytes& hash) {
    // For a 16-byte hash this is the ten bytes shown, then length_field(16), then the hash;
    // replies are compared byte for byte, so the layout must match exactly.
    return concat({{0, 0, 0, 1, status, 0, 0, 0, 1, result}, length_field(hash.size()), hash});
}

// One call and its expected answer: code is compared with the reply's return code and reply with
// its whole payload.
struct Expected_call {
    const char* service;
    std::uint16_t method;
    Bytes request;
    std::uint8_t code;
    Bytes reply;
};

class Daemon_on_the_wire : public ::testing::Test {
protected:
    // Order matters: namespace before any thread, since each Child_process starts a reader thread,
    // then capture, then the trusted application, then the daemon that connects to it, then the
    // client.
    void SetUp() override {
        // First thing: no thread may exist yet when the process changes its namespace.
        const std::string unavailable =
            qiva::testing::enter_network_namespace({server_address, client_address});
        // A non-empty string gives the reason the namespace could not be made, and the test is
        // skipped rather than failed.
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        capture_ = std::make_unique<Child_process>(
            std::vector<std::string>{"/usr/bin/dumpcap", "-i", "lo", "-w", capture_file()},
            std::map<std::string, std::string>{});
        // dumpcap prints File: once it writes; waiting for it keeps the daemon's first packets in
        // the capture.
        ASSERT_TRUE(capture_->wait_for_output("File:", 10s)) << capture_->output_text();

        tee_ = std::make_unique<Child_process>(
            std::vector<std::string>{built_program("tools/qiva-tee-sim/qiva-tee-sim"), "--socket",
                                     dir_.file("tee.sock"), "--storage", store_.file("store"),
                                     "--root-key", root_key_file()},
            std::map<std::string, std::string>{});
        // The daemon gets tee.sock in its environment, so the simulator must be listening before
        // the daemon starts.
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

        Client_runtime client = start_client_runtime(client_address);
        runtime_ = std::move(client.runtime);
        transport_ = client.transport;
        ASSERT_NE(transport_, nullptr);
    }

    void TearDown() override { stop_all(); }

    // The client first, then the daemon, its trusted application and the capture, each in
    // order; the namespace goes with the test's process.
    void stop_all() {
        // Consumers go before the runtime because they were made from transport_'s handles.
        consumers_.clear();
        runtime_.reset();
        if (daemon_) {
            // The daemon must end with status 0 within 30 s; a crash or timeout fails the test and
            // prints its output.
            daemon_->send_signal(SIGTERM);
            const auto status = daemon_->wait_for_exit(30s);
            EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                << daemon_->output_text();
            // The resets make a second stop_all, from TearDown after the test's own call, do
            // nothing.
            daemon_.reset();
        }
        if (tee_) {
            tee_->send_signal(SIGTERM);
            tee_->wait_for_exit(10s);
            tee_.reset();
        }
        if (capture_) {
            // SIGINT lets dumpcap finish the file before tshark reads it.
            capture_->send_signal(SIGINT);
            capture_->wait_for_exit(10s);
            capture_.reset();
        }
    }

    static std::string vector_file(const std::string& name) {
        return source_file("tests/dlc/vectors/" + name);
    }
    static std::string root_key_file() { return vector_file("root_key.bin"); }
    std::string capture_file() const { return dir_.file("wire.pcapng"); }

    // One consumer per service name, made on first use for version "1" at the server's address and
    // port, then reused.
    ac::com::Service_consumer& consumer(const std::string& service) {
        auto found = consumers_.find(service);
        if (found == consumers_.end()) {
            found = consumers_
                        .emplace(service,
                                 std::make_unique<ac::com::Service_consumer>(transport_->handle_at(
                                     service, "1", server_address, server_port)))
                        .first;
        }
        return *found->second;
    }

    ac::com::Method_reply call(const std::string& service, std::uint16_t method,
                               const Bytes& request) {
        // On any outcome other than a reply the failure is recorded but the empty reply is still
        // returned, so the caller's checks go on.
        const Call_result result = wait(consumer(service).call(method, request), 30s);
        EXPECT_EQ(result.outcome, Outcome::reply)
            << service << " " << method << ": " << result.text;
        return result.reply;
    }

    // Calls run in list order; a routine's start must come before its request_results.
    // SCOPED_TRACE names the service and method of a failing entry.
    void expect_calls(const std::vector<Expected_call>& calls) {
        for (const Expected_call& expected : calls) {
            SCOPED_TRACE(std::string(expected.service) + " method " +
                         std::to_string(expected.method));
            const ac::com::Method_reply reply =
                call(expected.service, expected.method, expected.request);
            EXPECT_EQ(reply.return_code, expected.code);
            EXPECT_EQ(reply.payload, expected.reply);
        }
    }

    // The decode of the capture: every SOME/IP message, and whatever tshark found wrong.
    std::string tshark(const std::vector<std::string>& options) const {
        return tshark_decode(capture_file(), options);
    }

    Temp_dir dir_;
    Temp_dir store_ = Temp_dir::in_memory();  // the trusted application syncs every change
    std::unique_ptr<Child_process> capture_;
    std::unique_ptr<Child_process> tee_;
    std::unique_ptr<Child_process> daemon_;
    std::unique_ptr<ac::com::runtime::Component_singleton> runtime_;
    // Not owned; it is used only for consumers and connections while runtime_ is alive.
    Someip_transport* transport_{nullptr};
    std::map<std::string, std::unique_ptr<ac::com::Service_consumer>> consumers_;
};

TEST_F(Daemon_on_the_wire, EveryMethodOfTheThirteenServicesAnswersOverTcp) {
    // The same vectors the container is built from, so every expected reply is derived from what
    // the daemon stores.
    const dlc::Key_set key_set = dlc::load_key_set(vector_file("keyset_full.json"));
    const dlc::Root_key root_key = dlc::read_root_key(root_key_file());
    const std::vector<dlc::Resolved_entry> entries = dlc::resolve_entries(key_set, root_key);
    const Bytes hash = bytes_of(dlc::compute_key_set_hash(key_set, entries, root_key));
    // The same hash twice: as Bytes for the ApplServices reply, and as Block16 for requests that
    // carry it.
    const Block16 hash_block = dlc::compute_key_set_hash(key_set, entries, root_key);

    const std::string container_file = dir_.file("container.bin");
    // qiva-dlc gets the same root key and key set, so the container matches the hashes computed
    // above.
    const qiva::testing::Run_result built = qiva::testing::run_program(
        {built_program("tools/qiva-dlc/qiva-dlc"), "build", "--root-key", root_key_file(),
         "--keyset", vector_file("keyset_full.json"), "-o", container_file});
    ASSERT_EQ(built.exit_code, 0) << built.output;
    const Bytes container = read_file(container_file);

    // The container goes in through routine 0xC00A, and the routine reports success.
    expect_calls({
        {service::handle_dlc, start, encode(Meta{}, std::uint8_t{0}, container), 0, {}},
        {service::handle_dlc, request_results, encode(Meta{}), 0, {0x24, 0x00}},
        {service::handle_dlc, cancel, encode(Meta{}), 0, {}},
    });

    // What the key set says, in the forms the services answer.
    Bytes list_entries;
    Bytes typed_list;
    // Follows the order of kTypeIdTable, and every id must have an entry; list_entries holds four
    // bytes per id, and typed_list puts length_field(4) before each.
    for (const std::uint16_t type_id : core::kTypeIdTable) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& e) { return e.header.type_id == type_id; });
        ASSERT_NE(entry, entries.end()) << type_id;
        list_entries = concat({list_entries, be16(type_id), be16(entry->header.version)});
        typed_list =
            concat({typed_list, length_field(4), be16(type_id), be16(entry->header.version)});
    }
    // The VIN replies expect length_field(17), so the key set's VIN must be 17 bytes.
    const Bytes vin = bytes_of(key_set.vin);
    const Bytes counter = be16(key_set.counter);
    // Reused for DiagServices method 6, whose reply carries length_field(17) before it, so status
    // must come to 17 bytes.
    const Bytes status = concat({{0x01, 0x30},
                                 length_field(2),
                                 {0x80, 0x00},
                                 length_field(3),
                                 bytes_of(key_set.attributes),
                                 be16(key_set.attribute_word)});
    // Any 16 bytes do; with no identification string the core refuses whatever challenge it gets.
    const Block16 challenge{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The first 69 bytes of a real container; method 9 must call it malformatted, so the container
    // must be longer than 69 bytes.
    const Bytes too_short(container.begin(), container.begin() + 69);

    // The PSS hash is the core's own; DiagServices and routine 0xC00D must hand out the same.
    const ac::com::Method_reply pss = call(service::diag_services, 5, {});
    ASSERT_EQ(pss.payload.size(), 20U);
    // The four leading bytes are skipped, leaving the 16 hash bytes.
    const Bytes pss_hash(pss.payload.begin() + 4, pss.payload.end());

    // The routine calls expect no application error; any failure shows up in the payloads.
    expect_calls({
        // Data identifiers.
        {service::vin, read, encode(Meta{}), 0,
         concat({{0, 0, 0, 1, 0x00}, length_field(17), vin})},
        {service::training_counter, read, encode(Meta{}), 0, concat({{0x00}, counter})},
        {service::missing_keys, read, encode(Meta{}), 0, {0x00, 0, 0, 0, 0, 0}},
        {service::key_list, read, encode(Meta{}), 0,
         concat({{0x00, 28}, length_field(list_entries.size()), list_entries})},
        {service::vin, cancel, encode(Meta{}), 0, {}},
        {service::training_counter, cancel, encode(Meta{}), 0, {}},
        {service::missing_keys, cancel, encode(Meta{}), 0, {}},
        {service::key_list, cancel, encode(Meta{}), 0, {}},
        // Routines.
        {service::check_hash, start, encode(Meta{}, Control{0}, hash_block), 0, {}},
        {service::check_hash, request_results, encode(Meta{}), 0, {0x24, 0x00}},
        {service::check_hash, cancel, encode(Meta{}), 0, {}},
        // No identification string is announced: the core refuses and the tester sees the fill.
        {service::identity_hash, start, encode(Meta{}, Control{0}, challenge), 0, {}},
        {service::identity_hash, request_results, encode(Meta{}), 0,
         hash_record(0x14, QIVA_ERROR_PRECONDITION_NOT_MET, Bytes(16, 0xFF))},
        {service::identity_hash, cancel, encode(Meta{}), 0, {}},
        {service::pss_hash, start, encode(Meta{}, std::uint8_t{0}), 0, {}},
        {service::pss_hash, request_results, encode(Meta{}), 0, hash_record(0x24, 0, pss_hash)},
        {service::pss_hash, cancel, encode(Meta{}), 0, {}},
        {service::state, start, encode(Meta{}, std::uint8_t{0}), 0, {}},
        {service::state, request_results, encode(Meta{}), 0,
         concat({{0x24, 0x00, 0x01, 0x30},
                 bytes_of(key_set.attributes),
                 be16(key_set.attribute_word),
                 {0x80, 0x00}})},
        {service::state, cancel, encode(Meta{}), 0, {}},
        {service::debug, start, encode(Meta{}, std::uint8_t{0}, Bytes{0x00}), 0, {}},
        {service::debug, request_results, encode(Meta{}), 0,
         concat({{0x24, 0x00}, length_field(2), {0x00, 0x00}})},
        {service::debug, cancel, encode(Meta{}), 0, {}},
        // DiagServices.
        {service::diag_services, 0, encode(hash_block), 0, {}},
        {service::diag_services, 1, encode(Bytes{0x00}), 0, concat({length_field(2), {0, 0}})},
        {service::diag_services, 2, encode(challenge), QIVA_ERROR_PRECONDITION_NOT_MET, {}},
        {service::diag_services, 3, {}, 0, concat({length_field(typed_list.size()), typed_list})},
        {service::diag_services, 4, {}, 0, length_field(0)},
        {service::diag_services, 6, {}, 0, concat({length_field(17), status})},
        {service::diag_services, 7, {}, 0, counter},
        {service::diag_services, 8, {}, 0, concat({length_field(17), vin})},
        {service::diag_services, 9, encode(too_short), QIVA_ERROR_DLC_MALFORMATTED, {}},
        // ApplServices.
        {service::appl_services, 0, {}, 0, concat({length_field(16), hash})},
    });

    // TypeIdAccess: one item of each genus, read by its reader, then its metadata and
    // readiness; an unknown type id is an application error with its code and (empty) data.
    for (const std::uint8_t genus : {kGenusCertificate, kGenusData, kGenusKey16}) {
        // The first entry of each genus is used; one of each must exist in the key set.
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& e) { return e.header.genus == genus; });
        ASSERT_NE(entry, entries.end()) << int{genus};
        const std::uint16_t type_id = entry->header.type_id;
        // Reader method by genus: certificate 0, data 1, key16 2; a kGenusData entry is read
        // through method 1.
        const std::uint16_t reader = genus == kGenusCertificate ? 0 : genus == kGenusData ? 1 : 2;
        expect_calls({
            {service::type_id_access, reader, encode(type_id), 0,
             concat({length_field(entry->material.size()), entry->material})},
            {service::type_id_access, 3, encode(type_id), 0,
             concat({be16(entry->header.version), {entry->header.attributes, genus}})},
            {service::type_id_access, 4, encode(type_id), 0, {}},
        });
    }
    // Type id 2 is read through method 2 and must be refused with INVALID_TYPEID and an empty
    // payload.
    expect_calls(
        {{service::type_id_access, 2, encode(std::uint16_t{2}), QIVA_ERROR_INVALID_TYPEID, {}}});

    // The same refusal as it travels: ERROR with return code 20 and no data.
    Raw_tcp raw(server_address, server_port, client_address);
    // The same refusal sent by hand, bypassing the runtime; the client and session ids are
    // arbitrary but must come back unchanged.
    Header request;
    request.service_id = 0x4301;
    request.method_id = 2;
    request.client_id = 0x0D0D;
    request.session_id = 7;
    raw.send(message(request, encode(std::uint16_t{2})));
    const auto refused = raw.receive(10s);
    ASSERT_TRUE(refused);
    // The reply must be the request's header with only the message type and return code changed,
    // and carry no payload.
    Header expected = request;
    expected.message_type = message_type::error;
    expected.return_code = QIVA_ERROR_INVALID_TYPEID;
    EXPECT_EQ(*refused, raw_header(expected));

    // One small method over UDP.
    const auto udp = transport_->connect(
        transport_->handle_at(service::diag_services, "1", server_address, server_port),
        Protocol::udp);
    // Method 7 over UDP must return the same counter bytes as over TCP.
    const Call_result over_udp = wait(udp->call(7, {}));
    ASSERT_EQ(over_udp.outcome, Outcome::reply) << over_udp.text;
    EXPECT_EQ(over_udp.reply.payload, counter);

    // The capture decodes cleanly: no malformed packet, no expert error.
    stop_all();
    // With the variable set, the capture is copied there before the checks, even if they fail.
    if (const char* keep = std::getenv("QIVA_TEST_KEEP_CAPTURE")) {
        std::filesystem::copy_file(capture_file(), keep,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // One line per SOME/IP message; more than 60 means the whole conversation reached the capture.
    const std::string messages = tshark({"-Y", "someip", "-T", "fields", "-e", "someip.messageid"});
    EXPECT_GT(std::count(messages.begin(), messages.end(), '\n'), 60);
    // The filter matches malformed packets and expert info at or above the given severity; empty
    // output means no packet matched.
    EXPECT_EQ(tshark({"-Y", "_ws.malformed || _ws.expert.severity >= 0x00800000"}), "");
}

}  // namespace
}  // namespace qiva::someip::testing
