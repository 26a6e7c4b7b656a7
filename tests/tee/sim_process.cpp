/*
 * Starts qiva-tee-sim from the build directory with stdout and stderr on separate pipes. It either
 * runs the program to its end and collects both outputs and the exit code, or keeps it running as
 * a host that counts as ready once stdout shows "ready on". Every read goes through read_until,
 * which bounds it by a deadline using poll. Sim_process owns the pid and both read ends, and wait
 * reaps the child once.
 */
#include "tests/tee/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace qiva::tee::test {
namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& arguments, int& out_fd, int& err_fd) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the read ends out of the child; the copies that dup2 makes on 1 and 2
    // lose the flag, so the child keeps its output.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> argv_storage = {tee_sim_path()};
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write ends lets a read see end of file once the child closes its own.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv_storage[0]);
    }
    out_fd = out_pipe[0];
    err_fd = err_pipe[0];
    return pid;
}

// Appends what arrives on `fd` until `until` appears, EOF, or the deadline.
bool read_until(int fd, std::string& text, const std::string& until, Clock::time_point deadline) {
    // An empty until never matches, so the loop reads to end of file, and only then does end of
    // file count as success.
    while (until.empty() || text.find(until) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[512];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return until.empty();
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace

std::string tee_sim_path() {
    const char* binary_dir = std::getenv("QIVA_BINARY_DIR");
    return std::string(binary_dir != nullptr ? binary_dir : ".") +
           "/tools/qiva-tee-sim/qiva-tee-sim";
}

Tool_result run_tee_sim(const std::vector<std::string>& arguments) {
    int out_fd = -1;
    int err_fd = -1;
    const pid_t pid = spawn(arguments, out_fd, err_fd);
    Tool_result result;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // stdout is drained before stderr is read at all, both under the one 10 s deadline.
    read_until(out_fd, result.out, "", deadline);
    read_until(err_fd, result.err, "", deadline);
    close(out_fd);
    close(err_fd);
    kill(pid, SIGKILL);  // no-op when it already ended, as it should have
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal maps as in shells: SIGKILL, signal 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Sim_process::Sim_process(const std::string& socket_path, const std::string& storage) {
    pid_ = spawn({"--socket", socket_path, "--storage", storage}, out_fd_, err_fd_);
    ready_ = read_until(out_fd_, output_, "ready on", Clock::now() + std::chrono::seconds(10));
}

Sim_process::~Sim_process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
    close(out_fd_);
    close(err_fd_);
}

void Sim_process::signal(int number) const {
    kill(pid_, number);
}

int Sim_process::wait() {
    int status = 0;
    if (pid_ > 0) {
        waitpid(pid_, &status, 0);
        // Cleared so that a second wait or the destructor does not reap again; such a wait returns
        // 0.
        pid_ = -1;
    }
    return status;
}

}  // namespace qiva::tee::test
