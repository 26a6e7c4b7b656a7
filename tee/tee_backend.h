// The seam behind the TEEC_* functions.
//
// Every TEEC_OpenSession, TEEC_CloseSession and TEEC_InvokeCommand of the process is forwarded
// to one Backend. By default that is the socket client of `qiva-tee-sim` (socket path from
// QIVA_PLATFORM_TEE_SOCKET, default /tmp/qiva/tee.sock). Tests install their own backend for
// the whole process:
//
//     qiva::tee::Scoped_backend guard(std::make_unique<My_fake>());
//
// or run the simulated trusted application in-process (tee/in_process_backend.h).
//
// What a backend sees: the TEEC layer has already checked the pointers, turned registered
// shared-memory references into temporary ones and given a null operation as an all-TEEC_NONE
// one, so a backend only meets TEEC_NONE, TEEC_VALUE_* and TEEC_MEMREF_TEMP_* parameters.
// It answers like a TEE: values and output-memref sizes are written back into the operation;
// a too small output memref gets TEEC_ERROR_SHORT_BUFFER with the required size in its size.
//
// Install a backend before sessions are opened and keep it until they are closed: a session id
// only means something to the backend that issued it.
#ifndef QIVA_TEE_TEE_BACKEND_H
#define QIVA_TEE_TEE_BACKEND_H

#include <cstdint>
#include <memory>

#include "tee/tee_client_api.h"

namespace qiva::tee {

class Backend {
public:
    virtual ~Backend() = default;

    /// Opens a session on the trusted application `destination`. On TEEC_SUCCESS sets
    /// `session_id` to a value the backend recognises in invoke_command and close_session.
    /// `origin` is preset to TEEC_ORIGIN_API; set it to where a failure came from.
    virtual TEEC_Result open_session(const TEEC_UUID& destination, std::uint32_t login_method,
                                     TEEC_Operation& operation, std::uint32_t& session_id,
                                     std::uint32_t& origin) = 0;

    /// Closes a session; unknown ids are ignored.
    virtual void close_session(std::uint32_t session_id) = 0;

    /// Runs one command. `origin` as in open_session.
    virtual TEEC_Result invoke_command(std::uint32_t session_id, std::uint32_t command_id,
                                       TEEC_Operation& operation, std::uint32_t& origin) = 0;
};

/// Installs `backend` for the whole process and returns the one it replaces (null when the
/// default socket backend was active). Passing null restores the default.
std::unique_ptr<Backend> set_backend(std::unique_ptr<Backend> backend);

/// Restores the default socket backend.
void reset_backend();

/// The backend the TEEC_* functions use now (never null).
Backend& current_backend();

/// A socket client of the simulated trusted-application host at `socket_path`.
std::unique_ptr<Backend> make_socket_backend(const char* socket_path);

/// Installs a backend for the lifetime of the guard, then puts the previous one back.
class Scoped_backend {
public:
    explicit Scoped_backend(std::unique_ptr<Backend> backend)
        : previous_(set_backend(std::move(backend))) {}
    ~Scoped_backend() { set_backend(std::move(previous_)); }
    Scoped_backend(const Scoped_backend&) = delete;
    Scoped_backend& operator=(const Scoped_backend&) = delete;

private:
    std::unique_ptr<Backend> previous_;
};

}  // namespace qiva::tee

#endif  // QIVA_TEE_TEE_BACKEND_H
