// Runs a program of the build as a child process for tests: environment, captured stderr
// lines, signals and exit status, with waits that never sleep blindly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qiva::testing {

// Path of a built program, relative to the build directory (QIVA_BINARY_DIR).
std::string built_program(const std::string& relative_path);
// Path of a file of the source tree (QIVA_SOURCE_DIR), e.g. committed test vectors.
std::string source_file(const std::string& relative_path);

// A fresh directory, removed with its content when the object goes away. Under /tmp by
// default; stores of the simulated trusted application belong on a RAM file system
// (in_memory()), since it syncs every change.
class Temp_dir {
public:
    Temp_dir();
    explicit Temp_dir(const std::string& parent);
    static Temp_dir in_memory();
    ~Temp_dir();
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;
    const std::string& path() const noexcept { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class Child_process {
public:
    // Where the child's stdin comes from: the test's own, or a pipe fed by write_input().
    enum class Input { inherited, piped };

    // Starts `argv[0]` with the current environment plus `environment`; stdout and stderr
    // are merged and captured line by line. The child is killed when the thread that started
    // it ends (the test's process included, on any path), so start long-lived children from
    // the test's main thread.
    Child_process(std::vector<std::string> argv, std::map<std::string, std::string> environment,
                  Input input = Input::inherited);
    ~Child_process();  // kills and reaps a child still running
    Child_process(const Child_process&) = delete;
    Child_process& operator=(const Child_process&) = delete;

    pid_t pid() const noexcept { return pid_; }
    void send_signal(int signal_number) const;
    // Writes text to the child's stdin (Input::piped); false when it could not be written
    // whole, for example because the child has ended.
    bool write_input(const std::string& text);
    // Waits until a captured line contains `text`; false on time-out or when the child ended
    // without printing it.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
    // Waits until `count` captured lines contain `text`; false on time-out or when the child
    // ended before.
    bool wait_for_lines(const std::string& text, std::size_t count,
                        std::chrono::milliseconds timeout);
    // How many captured lines contain `text` so far.
    std::size_t lines_with(const std::string& text) const;
    // Waits for the child to end; the raw wait status, or nothing on time-out.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    std::vector<std::string> output() const;
    std::string output_text() const;

private:
    void read_output(int fd);

    pid_t pid_{-1};
    int input_fd_{-1};  // the write end of the child's stdin, when piped
    std::optional<int> exit_status_;
    mutable std::mutex output_mutex_;  // guards lines_ and output_closed_
    std::condition_variable output_changed_;
    std::vector<std::string> lines_;
    bool output_closed_{false};
    std::thread reader_;
};

// Runs a program to completion and returns its exit code and merged output.
struct Run_result {
    int exit_code;
    std::string output;
};
Run_result run_program(std::vector<std::string> argv,
                       std::map<std::string, std::string> environment = {});

}  // namespace qiva::testing
