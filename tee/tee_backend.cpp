/*
 * Holds the process-wide backend choice. set_backend swaps the installed backend under one mutex
 * and hands the old one back. current_backend returns the installed backend, or else a default
 * socket backend that is built on first use and then kept, so every reset returns to that same
 * instance.
 */
#include "tee/tee_backend.h"

#include <mutex>

namespace qiva::tee {
namespace {

std::mutex backend_mutex;
std::unique_ptr<Backend> installed_backend;
// The socket client that reads QIVA_PLATFORM_TEE_SOCKET on every connect; made on first use.
std::unique_ptr<Backend> default_backend;

}  // namespace

std::unique_ptr<Backend> set_backend(std::unique_ptr<Backend> backend) {
    const std::lock_guard<std::mutex> lock(backend_mutex);
    std::unique_ptr<Backend> previous = std::move(installed_backend);
    installed_backend = std::move(backend);
    return previous;
}

void reset_backend() {
    set_backend(nullptr);
}

Backend& current_backend() {
    const std::lock_guard<std::mutex> lock(backend_mutex);
    if (installed_backend) {
        return *installed_backend;
    }
    if (!default_backend) {
        default_backend = make_socket_backend(nullptr);
    }
    return *default_backend;
}

}  // namespace qiva::tee
