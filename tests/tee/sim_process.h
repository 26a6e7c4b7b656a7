// Runs the built `qiva-tee-sim` as a child process for transport tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qiva::tee::test {

std::string tee_sim_path();

struct Tool_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

/// Runs qiva-tee-sim with `arguments` to its end (killed after 10 s).
Tool_result run_tee_sim(const std::vector<std::string>& arguments);

class Sim_process {
public:
    /// Starts the host and waits (up to 10 s) until it reports that it accepts connections.
    Sim_process(const std::string& socket_path, const std::string& storage);
    ~Sim_process();
    Sim_process(const Sim_process&) = delete;
    Sim_process& operator=(const Sim_process&) = delete;

    bool ready() const { return ready_; }
    const std::string& output() const { return output_; }
    void signal(int number) const;
    /// Waits for the process to end; its exit status as from waitpid.
    int wait();

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;  // kept open (unread) so that the host's log writes do not fail
    bool ready_ = false;
    std::string output_;
};

}  // namespace qiva::tee::test
