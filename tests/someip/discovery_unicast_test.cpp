// The daemon and a client find each other by unicast discovery alone, on the plain host as the
// demo runs them: no namespace, multicast off, each naming the other as its peer. Loopback
// addresses of their own, taken from the process id, keep runs in parallel apart; any free
// SOME/IP port is taken, and discovery tells the client which.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/component_singleton.h"
#include "tests/someip/daemon_client.h"
#include "tests/someip/transport_fixture.h"
#include "tests/support/child_process.h"

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;
using qiva::testing::built_program;
using qiva::testing::Child_process;
using qiva::testing::source_file;
using qiva::testing::Temp_dir;

// The shared wait limit for readiness, discovery and calls; the daemon's start and exit get 30s
// instead.
constexpr auto patience = 10s;

// 127.<net>.<a>.<b>, with a and b from the process id.
std::string own_address(int net) {
    const auto id = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(net) + "." + std::to_string(id / 250U % 250U + 1U) + "." +
           std::to_string(id % 250U + 1U);
}

TEST(Unicast_discovery, TheDaemonAndAClientFindEachOtherOnThePlainHost) {
    // Different second octets keep the daemon and the client apart even though both share the
    // pid-derived part.
    const std::string daemon_address = own_address(91);
    const std::string client_address = own_address(92);
    Temp_dir dir;
    Temp_dir store = Temp_dir::in_memory();
    // The simulator's storage is in memory, and its socket is the one handed to the daemon below.
    Child_process tee({built_program("tools/qiva-tee-sim/qiva-tee-sim"), "--socket",
                       dir.file("tee.sock"), "--storage", store.file("store"), "--root-key",
                       source_file("tests/dlc/vectors/root_key.bin")},
                      {});
    ASSERT_TRUE(tee.wait_for_output("qiva-tee-sim: ready on", patience)) << tee.output_text();
    // Port 0 lets the daemon pick any free SOME/IP port, and multicast off leaves discovery to the
    // one named peer.
    Child_process daemon({built_program("service/qiva_service")},
                         {{"QIVA_PLATFORM_ADDRESS", daemon_address},
                          {"QIVA_PLATFORM_SOMEIP_PORT", "0"},
                          {"QIVA_PLATFORM_SD_MULTICAST", "0"},
                          {"QIVA_PLATFORM_SD_PEERS", client_address},
                          {"QIVA_PLATFORM_TEE_SOCKET", dir.file("tee.sock")},
                          {"QIVA_PLATFORM_STM_SOCKET", dir.file("stm.sock")},
                          {"QIVA_PLATFORM_FS_ROOT", dir.path()},
                          {"QIVA_PLATFORM_LOG_CONSOLE", "1"}});
    ASSERT_TRUE(daemon.wait_for_output("QIVA service started", 30s)) << daemon.output_text();
    // Confirms that the daemon runs in unicast-only mode and names the client as its peer.
    EXPECT_TRUE(daemon.wait_for_output("no multicast, peers " + client_address, patience))
        << daemon.output_text();

    ::setenv("QIVA_PLATFORM_ADDRESS", client_address.c_str(), 1);
    ::setenv("QIVA_PLATFORM_SOMEIP_PORT", "0", 1);
    ::setenv("QIVA_PLATFORM_SD_MULTICAST", "0", 1);
    ::setenv("QIVA_PLATFORM_SD_PEERS", daemon_address.c_str(), 1);
    {
        // This block makes the runtime and the finds end before the daemon is stopped.
        ac::com::runtime::Component_singleton runtime(false, "");
        std::vector<std::string> services;
        for (const First_call& call : first_calls()) {
            services.emplace_back(call.service);
        }
        Finds finds(runtime.get_service_finder(), services, patience);
        // Waits until every service of first_calls() is found.
        ASSERT_TRUE(finds.wait_all(true)) << daemon.output_text();
        for (const First_call& call : first_calls()) {
            const auto handle = finds.handle(call.service);
            // rfind with position 0 tests for a prefix, so the endpoint must start with "<daemon
            // address>:". The port is left unchecked because it was chosen at run time.
            EXPECT_EQ(handle.endpoint().rfind(daemon_address + ":", 0), 0U) << handle.endpoint();
            const Call_result result =
                wait(handle.transport().connect(handle)->call(call.method, call.request), patience);
            EXPECT_EQ(result.outcome, Outcome::reply) << call.service << ": " << result.text;
        }
    }

    // The daemon must exit on its own with status 0 within 30s.
    daemon.send_signal(SIGTERM);
    const auto status = daemon.wait_for_exit(30s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << daemon.output_text();
    // The simulator goes last, and its exit status is not checked.
    tee.send_signal(SIGTERM);
    tee.wait_for_exit(10s);
}

}  // namespace
}  // namespace qiva::someip::testing
