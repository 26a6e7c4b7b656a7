// The daemon logs through libdlt by default. With a DLT daemon, every line it logs reaches
// that daemon under application id QIVA, also the lines logged before the DLT daemon came
// up; without one, libdlt neither delays the stop nor prints anything of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/logging/dlt_daemon.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using qiva::testing::built_program;
using qiva::testing::Child_process;
using qiva::testing::Dlt_daemon;
using qiva::testing::Dlt_viewer;
using qiva::testing::Temp_dir;

constexpr const char* kRegistered =
    "Callback with state notification library defined (sm_client_qiva_service)";

// One line of the console sink: time, application id, context, level, text.
const std::regex kConsoleLine(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6} QIVA (\S+) (fatal|error|warn|info|debug|verbose) (.*)$)");

// qiva_service with a qiva-tee-sim of its own, logging to the console and, by default, to
// the DLT daemon whose FIFO is in `dlt_pipe_dir` (if any runs there).
class Daemon_with_tee {
public:
    explicit Daemon_with_tee(const std::string& dlt_pipe_dir)
        : tee_sim_({built_program("tools/qiva-tee-sim/qiva-tee-sim"), "--socket",
                    runtime_.file("tee.sock"), "--storage", store_.file("tee-store")},
                   {}),
          daemon_({built_program("service/qiva_service")},
                  {{qiva::testing::kDltPipeDirVariable, dlt_pipe_dir},
                   {"QIVA_PLATFORM_TEE_SOCKET", runtime_.file("tee.sock")},
                   {"QIVA_PLATFORM_STM_SOCKET", runtime_.file("stm.sock")},
                   {"QIVA_PLATFORM_SOMEIP_PORT", "0"},
                   {"QIVA_PLATFORM_LOG_CONSOLE", "1"}}) {}

    bool tee_ready() { return tee_sim_.wait_for_output("qiva-tee-sim: ready on", 10s); }
    bool wait_until_registered() { return daemon_.wait_for_output(kRegistered, 30s); }
    Child_process& daemon() { return daemon_; }

    // Lines of the daemon's output that are not lines of its console sink.
    std::vector<std::string> foreign_lines() const {
        std::vector<std::string> foreign;
        for (const std::string& line : daemon_.output()) {
            if (!std::regex_match(line, kConsoleLine)) {
                foreign.push_back(line);
            }
        }
        return foreign;
    }

    // What dlt-receive prints for each console line of the daemon, e.g.
    // " QIVA DFLT log info V 1 [QIVA service started]".
    std::vector<std::string> expected_dlt_endings() const {
        std::vector<std::string> endings;
        for (const std::string& line : daemon_.output()) {
            std::smatch parts;
            if (std::regex_match(line, parts, kConsoleLine)) {
                endings.push_back(" QIVA " + parts[1].str() + " log " + parts[2].str() + " V 1 [" +
                                  parts[3].str() + "]");
            }
        }
        return endings;
    }

private:
    Temp_dir runtime_;
    Temp_dir store_ = Temp_dir::in_memory();
    Child_process tee_sim_;
    Child_process daemon_;
};

bool ends_with(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

void expect_stopped_cleanly(Child_process& daemon) {
    const auto status = daemon.wait_for_exit(30s);
    ASSERT_TRUE(status) << daemon.output_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << daemon.output_text();
    EXPECT_TRUE(daemon.wait_for_output("QIVA Service stopped", 0s)) << daemon.output_text();
}

bool dlt_installed() {
    return ::access(qiva::testing::kDltDaemonProgram, X_OK) == 0 &&
           ::access(qiva::testing::kDltReceiveProgram, X_OK) == 0;
}

struct With_dlt_case {
    const char* name;
    bool dlt_daemon_first;  // else it starts only once the daemon runs
};

class DaemonWithDltDaemon : public ::testing::TestWithParam<With_dlt_case> {};

TEST_P(DaemonWithDltDaemon, EveryLineReachesItUnderTheApplicationId) {
    ASSERT_TRUE(dlt_installed()) << "dlt-daemon and dlt-receive are missing (scripts/deps)";
    Temp_dir pipes;
    std::optional<Dlt_daemon> dlt;
    std::optional<Dlt_viewer> viewer;
    auto start_dlt = [&] {
        dlt.emplace(pipes.path());
        ASSERT_TRUE(dlt->ready()) << dlt->output_text();
        viewer.emplace(*dlt);
    };
    if (GetParam().dlt_daemon_first) {
        start_dlt();
    }
    Daemon_with_tee daemon(pipes.path());
    ASSERT_TRUE(daemon.tee_ready());
    ASSERT_TRUE(daemon.wait_until_registered()) << daemon.daemon().output_text();
    if (!GetParam().dlt_daemon_first) {
        start_dlt();
    }
    if (HasFatalFailure()) {
        return;
    }

    daemon.daemon().send_signal(SIGTERM);
    expect_stopped_cleanly(daemon.daemon());
    ASSERT_TRUE(viewer->wait_for("[QIVA Service stopped]", 10s)) << viewer->text();
    const std::vector<std::string> received = viewer->lines();
    for (const std::string& ending : daemon.expected_dlt_endings()) {
        EXPECT_TRUE(std::any_of(received.begin(), received.end(),
                                [&](const std::string& line) { return ends_with(line, ending); }))
            << "not in DLT:" << ending << "\n"
            << viewer->text();
    }
    EXPECT_TRUE(viewer->wait_for(" QIVA DFLT log info V 1 [QIVA service starting (v1.28.0)]", 0s));
    EXPECT_EQ(daemon.foreign_lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Order, DaemonWithDltDaemon,
                         ::testing::Values(With_dlt_case{"DltDaemonFirst", true},
                                           With_dlt_case{"DltDaemonLater", false}),
                         qiva::testing::Case_name());

struct Without_dlt_case {
    const char* name;
    bool stale_fifo;  // a DLT daemon that died leaves its FIFO behind, with no reader
};

class DaemonWithoutDltDaemon : public ::testing::TestWithParam<Without_dlt_case> {};

TEST_P(DaemonWithoutDltDaemon, StopsPromptlyAndPrintsNothingOfLibdlt) {
    Temp_dir pipes;
    if (GetParam().stale_fifo) {
        ASSERT_EQ(::mkfifo(pipes.file("dlt").c_str(), 0620), 0);
    }
    Daemon_with_tee daemon(pipes.path());
    ASSERT_TRUE(daemon.tee_ready());
    ASSERT_TRUE(daemon.wait_until_registered()) << daemon.daemon().output_text();

    // The controller notices the signal at its next key-status poll, up to a second later;
    // from there on, libdlt's exit handler used to wait ten seconds for a DLT daemon.
    const auto signalled = std::chrono::steady_clock::now();
    daemon.daemon().send_signal(SIGTERM);
    ASSERT_TRUE(daemon.daemon().wait_for_output("QIVA service stopping", 5s));
    const auto stopping = std::chrono::steady_clock::now();
    expect_stopped_cleanly(daemon.daemon());
    const auto exited = std::chrono::steady_clock::now();
    EXPECT_LT(exited - stopping, 1s);
    EXPECT_LT(exited - signalled, 2s);
    EXPECT_EQ(daemon.foreign_lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DltPipeDir, DaemonWithoutDltDaemon,
                         ::testing::Values(Without_dlt_case{"Empty", false},
                                           Without_dlt_case{"StaleFifo", true}),
                         qiva::testing::Case_name());

}  // namespace
