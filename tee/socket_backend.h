// Socket client of `qiva-tee-sim` with a chosen transport timeout.
#ifndef QIVA_TEE_SOCKET_BACKEND_H
#define QIVA_TEE_SOCKET_BACKEND_H

#include <chrono>
#include <memory>

#include "tee/tee_backend.h"

namespace qiva::tee {

/// How long one exchange with the host may take before the session counts as lost.
constexpr std::chrono::milliseconds kDefaultSocketTimeout{5000};

/// As make_socket_backend(path), with `timeout` for connect, send and receive. A null path
/// reads QIVA_PLATFORM_TEE_SOCKET (default /tmp/qiva/tee.sock) at every session open.
std::unique_ptr<Backend> make_socket_backend(const char* socket_path,
                                             std::chrono::milliseconds timeout);

}  // namespace qiva::tee

#endif  // QIVA_TEE_SOCKET_BACKEND_H
