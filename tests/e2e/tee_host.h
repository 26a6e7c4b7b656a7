// A qiva-tee-sim process for end-to-end tests: started on a socket and storage folder of the
// test's own, stopped, killed or paused on demand.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace qiva::e2e {

class Tee_host {
public:
    Tee_host(std::string socket_path, std::string storage_dir, std::string root_key_file);
    ~Tee_host();
    Tee_host(const Tee_host&) = delete;
    Tee_host& operator=(const Tee_host&) = delete;

    // Starts the host (with `extra_arguments` after the usual ones) and returns once it reports
    // that it accepts connections; false if it does not within a few seconds.
    bool start(const std::vector<std::string>& extra_arguments = {});
    // Waits for a host that ends by itself; its raw wait status, or nothing on time-out.
    // output() still tells what it printed.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    // SIGTERM and wait for the orderly exit.
    void stop();
    // SIGKILL: the host dies without any chance to answer or clean up.
    void kill();
    // SIGSTOP: the host keeps its connections but answers nothing.
    void pause();
    bool running() const { return process_ != nullptr; }
    std::string output() const;

private:
    bool wait_until_accepting() const;

    std::string socket_path_;
    std::string storage_dir_;
    std::string root_key_file_;
    std::unique_ptr<testing::Child_process> process_;
    std::string exited_output_;  // what a host that ended by itself printed
};

}  // namespace qiva::e2e
