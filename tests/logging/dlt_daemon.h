// A DLT daemon of the test's own, with the viewer that reads its messages back. Everything
// the DLT daemon creates (FIFO, client pipes, control socket, configuration) lives in a
// directory the test owns, and it listens on a free port of the IPv6 loopback only, so a
// DLT daemon of the machine is never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/child_process.h"

namespace qiva::testing {

// Programs from the Debian packages dlt-daemon and dlt-tools.
constexpr const char* kDltDaemonProgram = "/usr/bin/dlt-daemon";
constexpr const char* kDltReceiveProgram = "/usr/bin/dlt-receive";

// The environment that points libdlt in a process at the DLT daemon of `pipe_dir`.
constexpr const char* kDltPipeDirVariable = "DLT_PIPE_DIR";

class Dlt_daemon {
public:
    // Starts the DLT daemon with its FIFO in `pipe_dir` and waits until it takes messages
    // and viewers; ready() tells whether it got there.
    explicit Dlt_daemon(const std::string& pipe_dir);
    ~Dlt_daemon();  // stops it with SIGTERM; the process is killed if that does not end it
    Dlt_daemon(const Dlt_daemon&) = delete;
    Dlt_daemon& operator=(const Dlt_daemon&) = delete;

    bool ready() const noexcept { return ready_; }
    std::uint16_t port() const noexcept { return port_; }
    std::string output_text() const { return process_.output_text(); }

private:
    std::uint16_t port_;
    std::string config_path_;
    Child_process process_;
    bool ready_{false};
};

// dlt-receive connected to a Dlt_daemon, printing one line per message as it arrives, e.g.
// "2024/01/01 12:00:00.000000 123 004 ECU1 QIVA DFLT log info V 1 [QIVA service started]".
class Dlt_viewer {
public:
    explicit Dlt_viewer(const Dlt_daemon& daemon);
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
        return process_.wait_for_output(text, timeout);
    }
    std::vector<std::string> lines() const { return process_.output(); }
    std::string text() const { return process_.output_text(); }

private:
    Child_process process_;
};

}  // namespace qiva::testing
