// The services the daemon consumes, across processes: qiva-tee-sim and qiva_service on
// 127.0.0.2, qiva-sim-immobilizer on 127.0.0.4 and qiva-sim-dem on 127.0.0.5, each a real
// process in a network namespace of the test's own, finding each other by multicast discovery;
// qiva-tester loads containers from 127.0.0.3. What the test sees is what a user sees: the
// daemon's log (its communication logger at debug) and the monitor actions the diagnostic
// event manager prints.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;
using qiva::testing::built_program;
using qiva::testing::Child_process;
using qiva::testing::source_file;
using qiva::testing::Temp_dir;

constexpr const char* daemon_address = "127.0.0.2";
constexpr const char* tester_address = "127.0.0.3";
constexpr const char* immobilizer_address = "127.0.0.4";
constexpr const char* dem_address = "127.0.0.5";
constexpr auto patience = 20s;

constexpr const char* immobilizer_service = "zet::services::immobilizer::Immobilizer";
constexpr const char* cycle_service = "ac::dm::dem::OperationCycle";
// The VIN the immobilizer starts with, and the one of the containers the tests load.
constexpr const char* vehicle_vin = "WQIVA0VEHICLE0017";
constexpr const char* container_vin = "WQIVA0CONTAINER17";

// Monitor actions as qiva-sim-dem prints them.
constexpr const char* never_trained_raised = "8466690 1";
constexpr const char* never_trained_cleared = "8466690 0";
constexpr const char* vin_mismatch_raised = "8466689 1";
constexpr const char* vin_mismatch_cleared = "8466689 0";

std::string announced(const std::string& vin) {
    return "Immobilizer_client: announce_vin(" + vin + ") result=0";
}

// The documented text of trace incidents, as the communication logger writes them after the
// level: {"1_incident":{...}}, with the service id object in the form the skeletons use too.
std::string service_id(const std::string& service) {
    return R"({"1_id":"Service_id","string":")" + service + R"("})";
}
std::string instance_id(const std::string& instance) {
    return R"({"1_id":"Instance_id","2_string":")" + instance + R"("})";
}
std::string incident(const std::string& kind, const std::string& service,
                     const std::string& instance) {
    return R"({"1_incident":{"1_id":")" + kind + R"(","2_service_id":)" + service_id(service) +
           R"(,"3_instance_id":)" + instance_id(instance);
}
std::string handle_entry(const std::string& service, const std::string& instance) {
    return R"("1_Service_handle":{"1_id":"Service_handle","2_service_id":)" + service_id(service) +
           R"(,"3_instance_id":)" + instance_id(instance) + "}";
}

// The immobilizer's proxy appearing in the daemon: constructed for the instance found, and
// its `info` field (event 0) subscribed.
std::string immobilizer_proxy_constructed() {
    return " COM info " + incident("Service_proxy_constructed", immobilizer_service, "1") +
           R"(,"4_struct4bytes":"1","5_utf8simple":"1"}})";
}
std::string info_subscribed() {
    return " COM info " + incident("Field_subscribe", immobilizer_service, "1") +
           R"(,"4_event_id":0}})";
}

// A whole line of the daemon's log that ends with `text`.
std::size_t lines_ending_with(const Child_process& process, const std::string& text) {
    const std::vector<std::string> lines = process.output();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.size() >= text.size() &&
                   line.compare(line.size() - text.size(), text.size(), text) == 0;
        }));
}

// Index of the first captured line containing `text`, or the number of lines.
std::size_t first_line_with(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(),
                                                 [&](const std::string& line) {
                                                     return line.find(text) != std::string::npos;
                                                 }) -
                                    lines.begin());
}

class Consumed_services : public ::testing::Test {
protected:
    void SetUp() override {
        // First thing: no thread may exist yet when the process changes its namespace.
        const std::string unavailable = qiva::testing::enter_network_namespace(
            {daemon_address, tester_address, immobilizer_address, dem_address});
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        tee_ = std::make_unique<Child_process>(
            std::vector<std::string>{built_program("tools/qiva-tee-sim/qiva-tee-sim"), "--socket",
                                     dir_.file("tee.sock"), "--storage", store_.file("store"),
                                     "--root-key", root_key_file()},
            std::map<std::string, std::string>{});
        ASSERT_TRUE(tee_->wait_for_output("qiva-tee-sim: ready on", patience))
            << tee_->output_text();
    }

    // Peers first, so that the daemon sees them go while it still runs; the trusted
    // application last.
    void TearDown() override {
        stop(immobilizer_);
        stop(dem_);
        stop(daemon_);
        stop(tee_);
    }

    static void stop(std::unique_ptr<Child_process>& process) {
        if (!process) {
            return;
        }
        process->send_signal(SIGTERM);
        const auto status = process->wait_for_exit(patience);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << process->output_text();
        process.reset();
    }

    static std::map<std::string, std::string> at(const char* address) {
        return {{"QIVA_PLATFORM_ADDRESS", address}};
    }

    void start_daemon() {
        daemon_ = std::make_unique<Child_process>(
            std::vector<std::string>{built_program("service/qiva_service")},
            std::map<std::string, std::string>{{"QIVA_PLATFORM_ADDRESS", daemon_address},
                                               {"QIVA_PLATFORM_TEE_SOCKET", dir_.file("tee.sock")},
                                               {"QIVA_PLATFORM_STM_SOCKET", dir_.file("stm.sock")},
                                               {"QIVA_PLATFORM_FS_ROOT", dir_.path()},
                                               {"QIVA_PLATFORM_LOG_CONSOLE", "1"},
                                               {"QIVA_PLATFORM_COM_LOG_LEVEL", "debug"}});
        ASSERT_TRUE(daemon_->wait_for_output("QIVA service started", patience))
            << daemon_->output_text();
    }

    void start_dem() {
        dem_ = std::make_unique<Child_process>(
            std::vector<std::string>{built_program("tools/qiva-sim-dem/qiva-sim-dem")},
            at(dem_address));
        ASSERT_TRUE(dem_->wait_for_output("qiva-sim-dem: offering the operation cycle", patience))
            << dem_->output_text();
    }

    void start_immobilizer(const std::string& vin) {
        immobilizer_ = std::make_unique<Child_process>(
            std::vector<std::string>{
                built_program("tools/qiva-sim-immobilizer/qiva-sim-immobilizer"), vin},
            at(immobilizer_address), Child_process::Input::piped);
        ASSERT_TRUE(
            immobilizer_->wait_for_output("qiva-sim-immobilizer: info VIN=" + vin, patience))
            << immobilizer_->output_text();
    }

    // The immobilizer's next `info` value.
    void publish(const std::string& vin) {
        const std::size_t before = immobilizer_->lines_with("info VIN=" + vin);
        ASSERT_TRUE(immobilizer_->write_input(vin + "\n"));
        ASSERT_TRUE(immobilizer_->wait_for_lines("info VIN=" + vin, before + 1, patience))
            << immobilizer_->output_text();
    }

    // Waits until the daemon's log has one more line with `text` than it had `before`.
    ::testing::AssertionResult daemon_logs(const std::string& text, std::size_t before) {
        if (daemon_->wait_for_lines(text, before + 1, patience)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no new line with \"" << text << "\" in\n"
                                             << daemon_->output_text();
    }
    ::testing::AssertionResult dem_prints(const std::string& action, std::size_t before) {
        if (dem_->wait_for_lines(action, before + 1, patience)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "qiva-sim-dem printed no new \"" << action << "\":\n"
               << dem_->output_text() << "daemon:\n"
               << daemon_->output_text();
    }

    static std::string root_key_file() { return source_file("tests/dlc/vectors/root_key.bin"); }

    // A container of the example key set for this VIN, built by qiva-dlc.
    std::string container_for(const std::string& vin) {
        nlohmann::json key_set =
            nlohmann::json::parse(std::ifstream(source_file("tests/dlc/vectors/keyset_full.json")));
        key_set["vin"] = vin;
        for (auto& entry : key_set["entries"]) {
            if (entry.contains("data_file")) {
                entry["data_file"] =
                    source_file("tests/dlc/vectors/" + entry["data_file"].get<std::string>());
            }
        }
        const std::string json = dir_.file("keyset_" + vin + ".json");
        std::ofstream(json) << key_set.dump();
        const std::string out = dir_.file("container_" + vin + ".bin");
        const qiva::testing::Run_result built = qiva::testing::run_program(
            {built_program("tools/qiva-dlc/qiva-dlc"), "build", "--root-key", root_key_file(),
             "--keyset", json, "-o", out});
        EXPECT_EQ(built.exit_code, 0) << built.output;
        return out;
    }

    // Routine 0xC00A as a tester runs it: Start with the container, then RequestResults.
    void load(const std::string& container) {
        const qiva::testing::Run_result loaded =
            qiva::testing::run_program({built_program("tools/qiva-tester/qiva-tester"), "routine",
                                        "C00A", "run", "@" + container},
                                       at(tester_address));
        ASSERT_EQ(loaded.exit_code, 0) << loaded.output << daemon_->output_text();
    }

    Temp_dir dir_;
    Temp_dir store_ = Temp_dir::in_memory();
    std::unique_ptr<Child_process> tee_;
    std::unique_ptr<Child_process> daemon_;
    std::unique_ptr<Child_process> dem_;
    std::unique_ptr<Child_process> immobilizer_;
};

// The diagnostic event manager comes up two seconds after the daemon started looking for its
// operation cycle: the "no container accepted" report the core raised while the daemon
// started waits, and goes out only once the cycle has started.
TEST_F(Consumed_services, AStartUpReportWaitsForAnOperationCycleThatComesLate) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::string looking = " COM info " + incident("Find_service", cycle_service, "0");
    ASSERT_TRUE(daemon_logs(looking, 0));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(daemon_->lines_with("QIVA DTC 8466690"), 0U) << daemon_->output_text();
    ASSERT_NO_FATAL_FAILURE(start_dem());

    ASSERT_TRUE(dem_prints(never_trained_raised, 0));
    const std::vector<std::string> printed = dem_->output();
    EXPECT_LT(first_line_with(printed, "qiva-sim-dem: operation cycle started"),
              first_line_with(printed, never_trained_raised))
        << dem_->output_text();
    EXPECT_EQ(daemon_->lines_with("Failed to find OperationCycleProxy"), 0U)
        << daemon_->output_text();
    EXPECT_EQ(daemon_->lines_with("Failed to get OperationCycleProxy State"), 0U)
        << daemon_->output_text();
    // Found by its one-shot search at last, with the deployment's instance id.
    EXPECT_GE(lines_ending_with(
                  *daemon_, looking + R"(},"2_data":{)" + handle_entry(cycle_service, "0") + "}}"),
              1U)
        << daemon_->output_text();
}

// Every `info` value's VIN reaches the core, which compares it with the VIN of the last
// accepted container when it is announced, not when a container is loaded.
TEST_F(Consumed_services, EachVinReachesTheCoreAndIsComparedWithTheLoadedContainersVin) {
    ASSERT_NO_FATAL_FAILURE(start_dem());
    ASSERT_NO_FATAL_FAILURE(start_immobilizer(vehicle_vin));
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_TRUE(daemon_logs(announced(vehicle_vin), 0));
    // No container yet: the vehicle's VIN differs from none, and a container is missing.
    ASSERT_TRUE(dem_prints(vin_mismatch_raised, 0));
    ASSERT_TRUE(dem_prints(never_trained_raised, 0));

    const std::string container = container_for(container_vin);
    ASSERT_NO_FATAL_FAILURE(load(container));
    ASSERT_TRUE(dem_prints(never_trained_cleared, 0));
    const std::size_t raised = dem_->lines_with(vin_mismatch_raised);
    const std::size_t cleared = dem_->lines_with(vin_mismatch_cleared);
    EXPECT_EQ(cleared, 0U) << dem_->output_text();

    // The same VIN again, as a new value: announced again, and now compared with the
    // container's.
    const std::size_t announcements = daemon_->lines_with(announced(vehicle_vin));
    ASSERT_NO_FATAL_FAILURE(publish(vehicle_vin));
    ASSERT_TRUE(daemon_logs(announced(vehicle_vin), announcements));
    ASSERT_TRUE(dem_prints(vin_mismatch_raised, raised));
    ASSERT_NO_FATAL_FAILURE(publish(container_vin));
    ASSERT_TRUE(daemon_logs(announced(container_vin), 0));
    ASSERT_TRUE(dem_prints(vin_mismatch_cleared, cleared));
    EXPECT_EQ(dem_->lines_with(vin_mismatch_raised), raised + 1) << dem_->output_text();

    // A VIN of the wrong length, and none at all, reach no announcement.
    ASSERT_NO_FATAL_FAILURE(publish("WQIVA0SHORT"));
    ASSERT_TRUE(daemon_logs("Immobilizer_client: VIN received with incorrect length=11", 0));
    ASSERT_NO_FATAL_FAILURE(publish("absent"));
    ASSERT_TRUE(daemon_logs("Immobilizer_client: received VIN is null.", 0));
    EXPECT_EQ(daemon_->lines_with("Immobilizer_client: announce_vin("), announcements + 2)
        << daemon_->output_text();
}

// With the communication logger at debug, the consumer side's trace incidents of that story
// are in the daemon's log in their documented form (a representative few of each kind).
TEST_F(Consumed_services, TheProxiesTraceIncidentsAreLoggedInTheirDocumentedForm) {
    ASSERT_NO_FATAL_FAILURE(start_dem());
    ASSERT_NO_FATAL_FAILURE(start_immobilizer(vehicle_vin));
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_TRUE(daemon_logs(announced(vehicle_vin), 0));
    ASSERT_TRUE(dem_prints(never_trained_raised, 0));
    const std::string immobilizer_any = incident("Find_service_start", immobilizer_service, "*");
    const auto of_cycle = [&](const std::string& kind) {
        return incident(kind, cycle_service, "0");
    };
    const auto of_info = [&](const std::string& kind) {
        return incident(kind, immobilizer_service, "1") + R"(,"4_event_id":0}})";
    };
    const struct {
        const char* name;
        std::string line_end;
    } documented[] = {
        {"continuous search started",
         " COM info " + immobilizer_any + R"(},"2_data":{"1_uint64":1}})"},
        {"continuous search result",
         " COM info " + incident("Find_service_result", immobilizer_service, "*") +
             R"(},"2_data":{)" + handle_entry(immobilizer_service, "1") + "}}"},
        {"proxy constructed", immobilizer_proxy_constructed()},
        {"field subscribed", info_subscribed()},
        {"sample received", " COM debug " + of_info("Event_update_rx")},
        {"receive handler called", " COM debug " + of_info("Event_receive_handler")},
        {"samples fetched", " COM debug " + of_info("Event_cache_update")},
        {"one-shot search", " COM info " + of_cycle("Find_service") + R"(},"2_data":{)" +
                                handle_entry(cycle_service, "0") + "}}"},
        {"cycle proxy constructed", " COM info " + of_cycle("Service_proxy_constructed") +
                                        R"(,"4_struct4bytes":"1","5_utf8simple":"1"}})"},
        {"State getter called",
         " COM debug " + of_cycle("Method_call_request_tx") + R"(,"4_method_id":0}})"},
        {"State getter answered", " COM debug " + of_cycle("Method_call_response_rx") +
                                      R"(,"4_method_id":0,"5_error_code":0}})"},
    };
    for (const auto& row : documented) {
        SCOPED_TRACE(row.name);
        EXPECT_GE(lines_ending_with(*daemon_, row.line_end), 1U) << row.line_end << "\n"
                                                                 << daemon_->output_text();
    }
}

// The immobilizer restarts, stopped in order or killed: the daemon builds a new proxy for it,
// subscribes again and announces the VIN of its first value.
struct Restart_case {
    const char* name;
    int signal_number;
};

void PrintTo(const Restart_case& restart, std::ostream* out) {
    *out << restart.name;
}

class Restarted_immobilizer : public Consumed_services,
                              public ::testing::WithParamInterface<Restart_case> {};

TEST_P(Restarted_immobilizer, GetsANewProxySubscriptionAndAnnouncement) {
    ASSERT_NO_FATAL_FAILURE(start_immobilizer(vehicle_vin));
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_TRUE(daemon_logs(announced(vehicle_vin), 0));
    const std::size_t constructed = lines_ending_with(*daemon_, immobilizer_proxy_constructed());
    const std::size_t subscribed = lines_ending_with(*daemon_, info_subscribed());
    EXPECT_EQ(constructed, 1U) << daemon_->output_text();
    EXPECT_EQ(subscribed, 1U) << daemon_->output_text();

    immobilizer_->send_signal(GetParam().signal_number);
    ASSERT_TRUE(immobilizer_->wait_for_exit(patience).has_value());
    immobilizer_.reset();
    ASSERT_NO_FATAL_FAILURE(start_immobilizer(container_vin));
    ASSERT_TRUE(daemon_logs(immobilizer_proxy_constructed(), constructed));
    ASSERT_TRUE(daemon_logs(info_subscribed(), subscribed));
    // The new subscription brings the value the immobilizer holds, whatever reached the old
    // proxy before it went.
    const std::vector<std::string> lines = daemon_->output();
    const auto resubscribed =
        std::find_if(lines.begin(), lines.end(), [&, seen = 0U](const std::string& line) mutable {
            return line.find(info_subscribed()) != std::string::npos && ++seen == subscribed + 1;
        });
    const auto earlier = static_cast<std::size_t>(
        std::count_if(lines.begin(), resubscribed, [](const std::string& line) {
            return line.find(announced(container_vin)) != std::string::npos;
        }));
    EXPECT_TRUE(daemon_logs(announced(container_vin), earlier));
    EXPECT_EQ(lines_ending_with(*daemon_, immobilizer_proxy_constructed()), constructed + 1)
        << daemon_->output_text();
}

INSTANTIATE_TEST_SUITE_P(Signals, Restarted_immobilizer,
                         ::testing::Values(Restart_case{"StoppedInOrder", SIGTERM},
                                           Restart_case{"Killed", SIGKILL}),
                         qiva::testing::Case_name{});

}  // namespace
}  // namespace qiva::someip::testing
