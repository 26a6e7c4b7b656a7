// The controller running as in the daemon — real core, simulated trusted application, real
// state-management socket — with its services reached through the in-process transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "binding/codec.h"
#include "platform/com/component_singleton.h"
#include "platform/com/service_consumer.h"
#include "platform/log/com_logger.h"
#include "platform/log/log_capture.h"
#include "service/qiva_service.h"
#include "service/stop_signal.h"
#include "tee/in_process_backend.h"
#include "tee/ta_protocol.h"
#include "tee/tee_backend.h"
#include "tests/service/forwarding_tee.h"
#include "tests/support/child_process.h"
#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/root_key.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using qiva::testing::source_file;
using qiva::testing::Temp_dir;

// The update-lock command is the one Gated_tee can hold back.
constexpr std::uint32_t kUpdateLock = qiva::tee::protocol::command::kUpdateLock;
// Method ids on the download-container routine service, used for the Start and RequestResults
// calls below.
constexpr std::uint16_t kRequestResults = 1;
constexpr std::uint16_t kStart = 2;

// The thirteen services in the order the controller offers them; the first test expects them
// withdrawn in reverse.
const char* const kOfferOrder[] = {
    "qiva::interfaces::typeidaccess::TypeIdAccess",
    "qiva::interfaces::applservices::ApplServices",
    "qiva::interfaces::diagservices::DiagServices",
    "zet::services::diag::d_2c55::DataIdentifier_QivaQivavin",
    "zet::services::diag::d_2c56::DataIdentifier_QivaTrainingCounter",
    "zet::services::diag::d_2c60::DataIdentifier_QivaKeyList",
    "zet::services::diag::d_2c57::DataIdentifier_QivaMissingKeyHistory",
    "zet::services::diag::r_c00b::RoutineService_QivaCheckVerificationHash",
    "zet::services::diag::r_c00c::RoutineService_QivaGetIdentityHash",
    "zet::services::diag::r_c00d::RoutineService_QivaGetPssHash",
    "zet::services::diag::r_c00f::RoutineService_QivaGetState",
    "zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer",
    "zet::services::diag::r_0648::RoutineService_QivaDebug",
};

// Holds the trusted application's update lock request until the test lets it through, so a
// container stays in the core for as long as the test needs.
class Gated_tee final : public qiva::service::testing::Forwarding_tee {
public:
    // Shared between the test thread and the thread that calls into the TEE. armed makes the next
    // matching lock call block, entered tells the test the call is blocked, and released lets it
    // go on.
    struct Gate {
        std::mutex gate_mutex;  // guards armed, entered and released
        std::condition_variable changed;
        bool armed{false};
        bool entered{false};
        bool released{false};
    };
    Gated_tee(std::unique_ptr<qiva::tee::Backend> real, Gate& gate)
        : Forwarding_tee(std::move(real)), gate_(gate) {}
    TEEC_Result invoke_command(std::uint32_t id, std::uint32_t command, TEEC_Operation& op,
                               std::uint32_t& origin) override {
        // Only an update-lock command with value.a equal to 1 can be held; all other commands pass
        // straight through. The wait releases the mutex and rechecks released, so a spurious
        // wakeup does not let the call through early.
        if (command == kUpdateLock && op.params[0].value.a == 1) {
            std::unique_lock<std::mutex> lock(gate_.gate_mutex);
            if (gate_.armed) {
                gate_.entered = true;
                gate_.changed.notify_all();
                gate_.changed.wait(lock, [&] { return gate_.released; });
            }
        }
        // Once it is released, or when the gate is not armed, the command goes unchanged to the
        // wrapped backend.
        return Forwarding_tee::invoke_command(id, command, op, origin);
    }

private:
    Gate& gate_;
};

// The in-process backend is provisioned with these same bytes, so containers built from this key
// match the store's root key.
qiva::dlc::Root_key vector_root_key() {
    return qiva::dlc::read_root_key(source_file("tests/dlc/vectors/root_key.bin"));
}

Bytes vector_root_key_bytes() {
    const qiva::dlc::Root_key key = vector_root_key();
    return Bytes(key.begin(), key.end());
}

Bytes full_container() {
    const auto key_set = qiva::dlc::load_key_set(source_file("tests/dlc/vectors/keyset_full.json"));
    // Each call draws a new nonce, so two containers built from the same key set still differ.
    return qiva::dlc::build_container(key_set, vector_root_key(), qiva::dlc::random_nonce());
}

// Start takes an empty string map, a zero byte and the container bytes, encoded with the binding's
// default settings.
Bytes start_request(const Bytes& container) {
    Bytes out;
    ac::com::cpp_binding::encode_arguments(
        std::make_tuple(std::map<std::string, std::string>{}, std::uint8_t{0}, container), out,
        ac::com::cpp_binding::default_settings);
    return out;
}

// RequestResults takes only the empty string map.
Bytes no_arguments() {
    Bytes out;
    ac::com::cpp_binding::encode_arguments(std::make_tuple(std::map<std::string, std::string>{}),
                                           out, ac::com::cpp_binding::default_settings);
    return out;
}

// "service:instance" of one kind of offer trace, in the order they were written.
std::vector<std::string> traced_services(const ara::log::Log_capture& capture, const char* kind) {
    // Captures the string of the service id and the string of the instance id from a COM trace's
    // JSON. The "1_id" check matches the kind exactly, so Offer_service does not also collect
    // Stop_offer_service traces.
    const std::regex ids(
        R"re("2_service_id":\{[^}]*"string":"([^"]+)"\},"3_instance_id":\{[^}]*"2_string":"([^"]+)")re");
    std::vector<std::string> services;
    for (const std::string& text : capture.texts("COM")) {
        std::smatch match;
        if (text.find(std::string("\"1_id\":\"") + kind + "\"") != std::string::npos &&
            std::regex_search(text, match, ids)) {
            services.push_back(match[1].str() + ":" + match[2].str());
        }
    }
    return services;
}

class RunningController : public ::testing::Test {
protected:
    // Logging is initialised and COM is raised to info, so offer traces reach the capture, and the
    // socket variable is set before the service thread starts. The fixture then waits up to 30 s
    // for the line that shows the state-management callback was registered.
    RunningController() {
        ara::log::InitLogging("QIVA", "qiva daemon", ara::log::LogLevel::kDebug,
                              ara::log::LogMode::kRemote, "");
        ac::com::cpp_binding::logger().set_level(ara::log::LogLevel::kInfo);
        ::setenv("QIVA_PLATFORM_STM_SOCKET", store_.file("stm.sock").c_str(), 1);
        // Cleared before run() starts, so a flag left at 1 by an earlier test cannot end this run
        // at once.
        qiva::service::stop_requested = 0;
        runner_ = std::thread([this] { service_.run(); });
        registered_ = capture_.wait_for(
            "Callback with state notification library defined (sm_client_qiva_service)", 30s);
    }
    // The destructor body stops and joins the runner before any member is destroyed, so service_
    // and the TEE are never torn down under a running run().
    ~RunningController() override {
        stop();
        ac::com::cpp_binding::logger().set_level(ara::log::LogLevel::kWarn);
    }

    // Raises the stop flag, joins the runner and clears the flag again. A second call only clears
    // the flag, because the join is skipped once the thread is no longer joinable.
    void stop() {
        qiva::service::stop_requested = 1;
        if (runner_.joinable()) {
            runner_.join();
        }
        qiva::service::stop_requested = 0;
    }
    // Drives the running service's client, named sm_client_qiva_service, through the tool over the
    // fixture's socket; the call blocks until that client confirms.
    qiva::testing::Run_result request_state(const std::string& state) {
        return qiva::testing::run_program({qiva::testing::built_program("tools/qiva-stm/qiva-stm"),
                                           "request", "sm_client_qiva_service", state},
                                          {{"QIVA_PLATFORM_STM_SOCKET", store_.file("stm.sock")}});
    }

    // An in-memory directory holds both the trusted application's store and the socket.
    Temp_dir store_ = Temp_dir::in_memory();
    Gated_tee::Gate gate_;
    // Declared after store_ and gate_ because its initialiser uses both, and members initialise in
    // declaration order.
    qiva::tee::Scoped_backend tee_{std::make_unique<Gated_tee>(
        qiva::tee::make_in_process_backend(store_.file("ta"), vector_root_key_bytes()), gate_)};
    ara::log::Log_capture capture_;
    // In-process transport only, so Service_consumer finds the offers without any network.
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    Lib_qiva lib_;
    qiva::service::Qiva_service service_{lib_, "1"};
    std::thread runner_;
    bool registered_{false};
};

// The monitors go first, so that reports raised while the core starts have somewhere to go,
// and come down last, after their start-up thread has been joined.
TEST_F(RunningController, OffersMonitorsThenTheThirteenServicesAndWithdrawsInReverse) {
    // Every offered service must be found exactly once under instance "1" before the stop.
    ASSERT_TRUE(registered_);
    for (const char* service : kOfferOrder) {
        EXPECT_EQ(ac::com::Service_consumer::find(service, "1").size(), 1u) << service;
    }
    // Stopping first ensures that all withdraw traces are written before they are read.
    stop();
    std::vector<std::string> monitors;
    // Four diagnostic monitor instances: they are offered before the services and withdrawn after
    // them, in the same order both times.
    for (const char* instance : {"8466690", "8466691", "8466689", "8466692"}) {
        monitors.push_back(std::string("ac::dm::dem::DiagnosticMonitor:") + instance);
    }
    std::vector<std::string> services;
    for (const char* service : kOfferOrder) {
        services.push_back(std::string(service) + ":1");
    }
    std::vector<std::string> offered = monitors;
    offered.insert(offered.end(), services.begin(), services.end());
    std::vector<std::string> withdrawn(services.rbegin(), services.rend());
    withdrawn.insert(withdrawn.end(), monitors.begin(), monitors.end());
    EXPECT_EQ(traced_services(capture_, "Offer_service"), offered);
    EXPECT_EQ(traced_services(capture_, "Stop_offer_service"), withdrawn);
    for (const char* service : kOfferOrder) {
        EXPECT_TRUE(ac::com::Service_consumer::find(service, "1").empty()) << service;
    }
    EXPECT_TRUE(capture_.contains("QIVA Service stopped"));
}

TEST_F(RunningController, PrepareForShutdownWaitsForARunningContainerThatStillCompletes) {
    ASSERT_TRUE(registered_);
    ac::com::Service_consumer routine(
        "zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer", "1");
    {
        std::lock_guard<std::mutex> lock(gate_.gate_mutex);
        // Armed before Start, so this container's update-lock call blocks inside the TEE.
        gate_.armed = true;
    }
    auto started = routine.call(kStart, start_request(full_container()));
    {
        std::unique_lock<std::mutex> lock(gate_.gate_mutex);
        // Waits until the container's call is inside the gate, so the container is still running
        // when shutdown is requested.
        ASSERT_TRUE(gate_.changed.wait_for(lock, 30s, [&] { return gate_.entered; }));
    }

    qiva::testing::Run_result prepared{};
    // The tool blocks until kPrepSD is confirmed, so it runs on its own thread while the test
    // watches the log.
    std::thread state_manager([&] { prepared = request_state("kPrepSD"); });
    // This line shows that prepare_for_shutdown found the critical task still running and began to
    // wait.
    const bool waited = capture_.wait_for(
        "prepare_for_shutdown(): qiva_isCriticalTaskRunning==true count= 99", 30s);
    {
        std::lock_guard<std::mutex> lock(gate_.gate_mutex);
        // Setting released under the mutex before notifying means the waiter's predicate cannot
        // miss the change. Releasing lets the lock go on, the container finish and the shutdown
        // wait end.
        gate_.released = true;
    }
    gate_.changed.notify_all();
    state_manager.join();

    EXPECT_TRUE(waited);
    // A confirmation of 0 and no timeout message show that the wait ended because the container
    // completed.
    EXPECT_EQ(prepared.output, "0\n");
    EXPECT_FALSE(capture_.contains("timed out during waiting"));
    ASSERT_TRUE(started.wait_for(30s));
    EXPECT_EQ(started.get().return_code, 0);
    auto results = routine.call(kRequestResults, no_arguments());
    ASSERT_TRUE(results.wait_for(30s));
    // The results are read only after Start returned 0, so their two bytes describe the completed
    // container.
    EXPECT_EQ(results.get().payload, (Bytes{0x24, 0x00}));

    // While shutdown is prepared, the next container is refused as busy.
    auto refused = routine.call(kStart, start_request(full_container()));
    ASSERT_TRUE(refused.wait_for(30s));
    auto refused_results = routine.call(kRequestResults, no_arguments());
    ASSERT_TRUE(refused_results.wait_for(30s));
    // The refused Start still returns a reply; the refusal shows only in its results, as 0x14
    // followed by QIVA_ERROR_BUSY.
    EXPECT_EQ(refused_results.get().payload, (Bytes{0x14, QIVA_ERROR_BUSY}));
}

}  // namespace
