/*
 * Starts test programs as child processes and keeps what they print, and also resolves paths under
 * the build and source trees and makes temporary directories that remove themselves. The
 * constructor forks and execs with the parent's environment merged with overrides, then a reader
 * thread splits the child's stdout and stderr into lines under output_mutex_. The wait methods
 * sleep on output_changed_ until their text shows up or output_closed_ is set. wait_for_exit waits
 * for that close before reaping, and the destructor kills and reaps any child not yet reaped
 * before joining the reader.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace qiva::testing {

std::string built_program(const std::string& relative_path) {
    const char* dir = std::getenv("QIVA_BINARY_DIR");
    // Throwing here, rather than returning a relative path, stops a test at once when it is run
    // outside ctest.
    if (dir == nullptr) {
        throw std::runtime_error("QIVA_BINARY_DIR is not set; run the tests through ctest");
    }
    return std::string(dir) + "/" + relative_path;
}

std::string source_file(const std::string& relative_path) {
    const char* dir = std::getenv("QIVA_SOURCE_DIR");
    if (dir == nullptr) {
        throw std::runtime_error("QIVA_SOURCE_DIR is not set; run the tests through ctest");
    }
    return std::string(dir) + "/" + relative_path;
}

Temp_dir::Temp_dir() : Temp_dir("/tmp") {}

Temp_dir Temp_dir::in_memory() {
    std::error_code ignored;
    // Falls back to /tmp where /dev/shm is not a directory; the error code is discarded, so a
    // failed check also means /tmp.
    return Temp_dir(std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : "/tmp");
}

Temp_dir::Temp_dir(const std::string& parent) {
    std::string pattern = parent + "/qiva-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place through pattern.data(), so pattern holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

Temp_dir::~Temp_dir() {
    std::error_code ignored;
    // Errors are swallowed so a destructor never throws; a directory that cannot be removed is
    // left behind.
    std::filesystem::remove_all(path_, ignored);
}

Child_process::Child_process(std::vector<std::string> argv,
                             std::map<std::string, std::string> environment, Input input) {
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // An inherited entry is kept only when its name is not overridden, so
        // QIVA_PLATFORM_ADDRESS given in environment replaces any inherited value instead of
        // appearing twice.
        if (environment.count(text.substr(0, text.find('='))) == 0) {
            env_strings.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        env_strings.push_back(name + "=" + value);
    }
    std::vector<char*> env_pointers;
    for (std::string& text : env_strings) {
        env_pointers.push_back(text.data());
    }
    env_pointers.push_back(nullptr);
    std::vector<char*> arg_pointers;
    for (std::string& arg : argv) {
        arg_pointers.push_back(arg.data());
    }
    arg_pointers.push_back(nullptr);

    int pipe_fds[2];
    // O_CLOEXEC keeps the pipe out of other programs the test starts; the dup2 copies in the child
    // lose the flag and so survive the exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    // A socket pair rather than a pipe: a write to a child that has ended then fails
    // instead of raising SIGPIPE in the test.
    int input_fds[2] = {-1, -1};
    if (input == Input::piped &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input_fds) != 0) {
        const int error = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        throw std::system_error(error, std::generic_category(), "socketpair");
    }
    // Taken before fork so the child can tell whether its parent ended before PR_SET_PDEATHSIG
    // took effect.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
        // A child never outlives a test that crashes: it would keep the test's network
        // namespace, ports and sockets alive.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent died between fork and prctl, so no signal would ever come; the child quits
        // instead of running on.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        if (input_fds[0] >= 0) {
            ::dup2(input_fds[0], STDIN_FILENO);
        }
        // A test runner may have blocked or ignored signals; the child starts clean.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    if (input_fds[0] >= 0) {
        ::close(input_fds[0]);
        input_fd_ = input_fds[1];
    }
    reader_ = std::thread([this, fd = pipe_fds[0]] { read_output(fd); });
}

Child_process::~Child_process() {
    // Closing stdin first lets a child that reads it see end of file.
    if (input_fd_ >= 0) {
        ::close(input_fd_);
    }
    // A child not yet reaped is killed and reaped here; the join comes after, because the reader
    // only stops once the child's end of the pipe is closed.
    if (!exit_status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    reader_.join();
}

// Holds back bytes after the last newline until more arrive: "ab\ncd" followed by end of file
// yields "ab", then "cd" with output_closed_ set under the same lock.
void Child_process::read_output(int fd) {
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file and any read error other than EINTR both end the loop.
        if (got <= 0) {
            break;
        }
        partial.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline = 0;
        while ((newline = partial.find('\n')) != std::string::npos) {
            {
                std::lock_guard<std::mutex> lock(output_mutex_);
                lines_.push_back(partial.substr(0, newline));
            }
            output_changed_.notify_all();
            partial.erase(0, newline + 1);
        }
    }
    ::close(fd);
    {
        std::lock_guard<std::mutex> lock(output_mutex_);
        if (!partial.empty()) {
            lines_.push_back(partial);
        }
        output_closed_ = true;
    }
    output_changed_.notify_all();
}

void Child_process::send_signal(int signal_number) const {
    ::kill(pid_, signal_number);
}

// MSG_NOSIGNAL and the socket pair make a write to an ended child return false instead of raising
// SIGPIPE; partial sends loop and EINTR retries.
bool Child_process::write_input(const std::string& text) {
    if (input_fd_ < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count =
            ::send(input_fd_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno != EINTR) {
            return false;
        }
        written += count > 0 ? static_cast<std::size_t>(count) : 0U;
    }
    return true;
}

// Matches any line collected since start, not only new ones, and returns early if output closes
// first; the final seen() decides the result.
bool Child_process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(output_mutex_);
    auto seen = [&] {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    output_changed_.wait_for(lock, timeout, [&] { return seen() || output_closed_; });
    return seen();
}

// Counts lines holding text as a substring, so one line holding it twice counts once.
bool Child_process::wait_for_lines(const std::string& text, std::size_t count,
                                   std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(output_mutex_);
    auto enough = [&] {
        return static_cast<std::size_t>(
                   std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
                       return line.find(text) != std::string::npos;
                   })) >= count;
    };
    output_changed_.wait_for(lock, timeout, [&] { return enough() || output_closed_; });
    return enough();
}

std::size_t Child_process::lines_with(const std::string& text) const {
    std::lock_guard<std::mutex> lock(output_mutex_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Cached once reaped, so later calls, such as the destructor's check, do not wait again.
std::optional<int> Child_process::wait_for_exit(std::chrono::milliseconds timeout) {
    if (exit_status_) {
        return exit_status_;
    }
    // The child closes its output when it ends; wait for that, then reap it.
    {
        std::unique_lock<std::mutex> lock(output_mutex_);
        if (!output_changed_.wait_for(lock, timeout, [&] { return output_closed_; })) {
            return std::nullopt;
        }
    }
    int status = 0;
    // Blocks until the child ends; if waitpid fails, exit_status_ stays empty and nullopt is
    // returned.
    if (::waitpid(pid_, &status, 0) == pid_) {
        exit_status_ = status;
    }
    return exit_status_;
}

std::vector<std::string> Child_process::output() const {
    std::lock_guard<std::mutex> lock(output_mutex_);
    return lines_;
}

std::string Child_process::output_text() const {
    std::string text;
    for (const std::string& line : output()) {
        text += line + "\n";
    }
    return text;
}

Run_result run_program(std::vector<std::string> argv,
                       std::map<std::string, std::string> environment) {
    Child_process child(std::move(argv), std::move(environment));
    const auto status = child.wait_for_exit(std::chrono::seconds(60));
    if (!status) {
        throw std::runtime_error("program did not end within 60 s");
    }
    // A child killed by a signal maps to 128 plus its number, so SIGKILL (9) gives 137.
    const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    return {code, child.output_text()};
}

}  // namespace qiva::testing
