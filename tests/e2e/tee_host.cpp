/*
 * Starts qiva-tee-sim as a child process on the test's socket, storage folder and root key, with
 * any extra arguments after those, and counts it as up once its output shows the ready line.
 * process_ is non-null from start until stop, kill or a seen exit in wait_for_exit resets it, so
 * running() follows it. Only wait_for_exit keeps what the child printed, in exited_output_, so
 * output() can still answer after the reset.
 */
#include "tests/e2e/tee_host.h"

#include <chrono>
#include <csignal>

namespace qiva::e2e {
namespace {

// kStartTimeout bounds the wait for the ready line; kExitTimeout bounds the wait after SIGTERM or
// SIGKILL.
constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kExitTimeout{10};

}  // namespace

Tee_host::Tee_host(std::string socket_path, std::string storage_dir, std::string root_key_file)
    : socket_path_(std::move(socket_path)),
      storage_dir_(std::move(storage_dir)),
      root_key_file_(std::move(root_key_file)) {}

Tee_host::~Tee_host() = default;

bool Tee_host::start(const std::vector<std::string>& extra_arguments) {
    std::vector<std::string> arguments{testing::built_program("tools/qiva-tee-sim/qiva-tee-sim"),
                                       "--socket",
                                       socket_path_,
                                       "--storage",
                                       storage_dir_,
                                       "--root-key",
                                       root_key_file_};
    // Extras follow the fixed flags: start({"--test-kill-at", "start:1"}) adds both tokens after
    // the root-key file.
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    process_ = std::make_unique<testing::Child_process>(std::move(arguments),
                                                        std::map<std::string, std::string>{});
    return wait_until_accepting();
}

std::optional<int> Tee_host::wait_for_exit(std::chrono::milliseconds timeout) {
    // With no child held there is nothing to wait for, and the answer is the same nullopt as a
    // time-out.
    const std::optional<int> status = process_ ? process_->wait_for_exit(timeout) : std::nullopt;
    if (status) {
        // Reaped: its pid may be reused, so it must never be signalled again.
        exited_output_ = process_->output_text();
        process_.reset();
    }
    return status;
}

bool Tee_host::wait_until_accepting() const {
    // False when the text does not show within kStartTimeout; process_ is still held then, so
    // running() stays true.
    return process_->wait_for_output("qiva-tee-sim: ready on", kStartTimeout);
}

void Tee_host::stop() {
    if (process_) {
        process_->send_signal(SIGTERM);
        // The wait's result is not looked at: process_ is reset whether or not the exit came
        // within kExitTimeout.
        process_->wait_for_exit(kExitTimeout);
        process_.reset();
    }
}

void Tee_host::kill() {
    if (process_) {
        process_->send_signal(SIGKILL);
        process_->wait_for_exit(kExitTimeout);
        process_.reset();
    }
}

void Tee_host::pause() {
    if (process_) {
        // process_ is kept, so running() stays true and kill() can still end it, as SIGKILL acts
        // on a stopped process.
        process_->send_signal(SIGSTOP);
    }
}

std::string Tee_host::output() const {
    // While a child is held its live output is read; after a reset the saved text of a self-ended
    // child is returned.
    return process_ ? process_->output_text() : exited_output_;
}

}  // namespace qiva::e2e
