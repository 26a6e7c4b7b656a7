// The default backend: a client of the `qiva-tee-sim` host over a Unix-domain stream socket.
//
// Each session has a connection of its own, so a poll from one thread never waits behind a
// long command of another session; the requests of one session are serialised on its
// connection. Any transport problem (host absent, dead, hung past the timeout, or sending a
// malformed frame) ends that connection and answers TEEC_ERROR_COMMUNICATION with origin
// TEEC_ORIGIN_COMMS; the session is then lost, and the next TEEC_OpenSession connects anew.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tee/socket_backend.h"
#include "tee/tee_backend.h"
#include "tee/tee_wire_codec.h"

namespace qiva::tee {
namespace {

constexpr const char* kSocketVariable = "QIVA_PLATFORM_TEE_SOCKET";
constexpr const char* kDefaultSocketPath = "/tmp/qiva/tee.sock";

// Sole owner of one connected socket descriptor, which the destructor closes; copying is deleted
// so the descriptor is never closed twice.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// One request/response exchange; false when the transport failed (the connection is then
    /// unusable for good).
    bool exchange(const wire::Request& request, wire::Response& response) {
        // Requests on one connection run strictly one at a time, so the request and response
        // frames of two threads never interleave on the same stream.
        const std::lock_guard<std::mutex> lock(exchange_mutex_);
        // Once an exchange has failed, the stream may still hold part of an old frame, so no later
        // exchange is tried on it.
        if (broken_) {
            return false;
        }
        const wire::Bytes frame = wire::encode_request(request);
        std::uint8_t header_bytes[wire::kHeaderSize];
        wire::Header header;
        wire::Bytes body;
        // Each step runs only when the one before succeeded: send the whole request, read the
        // fixed-size header, require the reply kind to equal the request kind, read exactly
        // header.body_size bytes, then decode. Any failure, including a reply of another kind,
        // counts as a transport failure.
        const bool ok = send_all(frame.data(), frame.size()) &&
                        receive_all(header_bytes, sizeof header_bytes) &&
                        wire::decode_header(header_bytes, sizeof header_bytes, header) &&
                        header.kind == request.kind && receive_body(header.body_size, body) &&
                        wire::decode_response(header, body.data(), body.size(), response);
        if (!ok) {
            // shutdown rather than close keeps the descriptor owned until the destructor while
            // making any further send or recv on it fail at once.
            broken_ = true;
            ::shutdown(fd_, SHUT_RDWR);
        }
        return ok;
    }

    // The host's session number, set after a successful open and sent in every later request on
    // this connection.
    std::uint32_t remote_session_id = 0;

private:
    // Loops because send may write only part of the buffer. EINTR retries; an error, a zero write
    // or an expired SO_SNDTIMEO fails the exchange. MSG_NOSIGNAL makes a closed peer give an error
    // instead of raising SIGPIPE.
    bool send_all(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent <= 0) {
                return false;
            }
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    // A timeout shows up as a negative return with an errno other than EINTR, so it ends the loop
    // like any other error.
    bool receive_all(std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const ssize_t got = ::recv(fd_, data, size, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;  // closed by the host, or the receive timeout expired
            }
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // The body size comes from the host's header, and the buffer is sized from it before reading;
    // a size of zero reads nothing and succeeds.
    bool receive_body(std::uint32_t size, wire::Bytes& body) {
        body.assign(size, 0);
        return receive_all(body.data(), body.size());
    }

    int fd_;
    std::mutex exchange_mutex_;
    // Set on the first failed exchange and never cleared.
    bool broken_ = false;
};

std::string socket_path_from_environment() {
    const char* value = std::getenv(kSocketVariable);
    // A variable that is set but empty falls back to the default path, the same as an unset one.
    return value != nullptr && value[0] != '\0' ? value : kDefaultSocketPath;
}

// Returns null on every failure (path too long, socket, setsockopt or connect), which callers turn
// into TEEC_ERROR_COMMUNICATION.
std::unique_ptr<Connection> connect_to(const std::string& path, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero byte copied below, so a path exactly as long as
    // sun_path is refused.
    if (path.size() >= sizeof address.sun_path) {
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    // Wrapping the descriptor before setsockopt and connect means each failure return below closes
    // it through the destructor.
    auto connection = std::make_unique<Connection>(fd);
    timeval limit{};
    // Splits the timeout into seconds and microseconds: 5000 ms gives 5 s and 0 µs, 1500 ms gives
    // 1 s and 500000 µs.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    // The send limit also bounds connect() when the host's backlog is full.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return nullptr;
    }
    int result = 0;
    // connect is retried when a signal interrupts it.
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? std::move(connection) : nullptr;
}

// Request form of a caller's operation; false when an input is above the transport limit.
bool to_wire(const TEEC_Operation& operation, wire::Operation& out) {
    // The type word goes across unchanged; each of the four slots is then filled according to its
    // own type.
    out.param_types = operation.paramTypes;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t type = TEEC_PARAM_TYPE_GET(operation.paramTypes, i);
        const TEEC_Parameter& param = operation.params[i];
        wire::Param& wire_param = out.params[i];
        if (wire::is_value(type)) {
            wire_param.a = param.value.a;
            wire_param.b = param.value.b;
        } else if (wire::is_memref(type)) {
            wire_param.null_buffer = param.tmpref.buffer == nullptr;
            // Input bytes are copied into the request, so they must fit the wire limit; an
            // oversized output-only buffer is allowed and only capped below.
            if (wire::carries_input(type) && param.tmpref.size > wire::kMaxMemrefSize) {
                return false;
            }
            // An output capacity beyond the limit is offered as the limit: nothing the
            // trusted application returns is that large.
            wire_param.size = static_cast<std::uint32_t>(
                std::min<std::size_t>(param.tmpref.size, wire::kMaxMemrefSize));
            // Only input-carrying memrefs with a buffer send contents; an output-only memref sends
            // just its capacity.
            if (wire::carries_input(type) && !wire_param.null_buffer) {
                const auto* data = static_cast<const std::uint8_t*>(param.tmpref.buffer);
                wire_param.contents.assign(data, data + param.tmpref.size);
            }
        } else if (type != TEEC_NONE) {
            // Any type that is neither none, a value nor a memref is refused.
            return false;
        }
    }
    return true;
}

// Copies a response into the caller's operation; false when the host answered outside what
// was asked (other parameter types, more output than the buffer holds).
bool from_wire(const wire::Operation& response, TEEC_Operation& operation) {
    // A reply with other parameter types is treated as a transport fault rather than a trusted
    // application error.
    if (response.param_types != operation.paramTypes) {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t type = TEEC_PARAM_TYPE_GET(operation.paramTypes, i);
        const wire::Param& wire_param = response.params[i];
        TEEC_Parameter& param = operation.params[i];
        // Only output-direction values are written back; input values stay as the caller set them.
        if (type == TEEC_VALUE_OUTPUT || type == TEEC_VALUE_INOUT) {
            param.value.a = wire_param.a;
            param.value.b = wire_param.b;
        } else if (wire::carries_output(type)) {
            // Returned bytes must fit the caller's capacity: 40 bytes coming back into a 32-byte
            // buffer fails the whole call.
            if (!wire_param.contents.empty() && (param.tmpref.buffer == nullptr ||
                                                 wire_param.contents.size() > param.tmpref.size)) {
                return false;
            }
            if (!wire_param.contents.empty()) {
                std::memcpy(param.tmpref.buffer, wire_param.contents.data(),
                            wire_param.contents.size());
            }
            // The host's size replaces the caller's size even when no bytes were copied, so it can
            // exceed the buffer's capacity.
            param.tmpref.size = wire_param.size;
        }
    }
    return true;
}

// Every open makes a new connection, so sessions never share a socket; callers see local session
// numbers that map to those connections.
class Socket_backend final : public Backend {
public:
    Socket_backend(std::optional<std::string> socket_path, std::chrono::milliseconds timeout)
        : socket_path_(std::move(socket_path)), timeout_(timeout) {}

    TEEC_Result open_session(const TEEC_UUID& destination, std::uint32_t login_method,
                             TEEC_Operation& operation, std::uint32_t& session_id,
                             std::uint32_t& origin) override {
        wire::Request request;
        request.kind = wire::Kind::open_session;
        request.login = login_method;
        request.uuid = destination;
        // Parameters are checked before connecting, so an oversized input costs no connection and
        // reports origin API.
        if (!to_wire(operation, request.operation)) {
            origin = TEEC_ORIGIN_API;
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        std::unique_ptr<Connection> connection =
            connect_to(socket_path_ ? *socket_path_ : socket_path_from_environment(), timeout_);
        wire::Response response;
        // On these failures the new connection goes out of scope here and is closed.
        if (!connection || !connection->exchange(request, response) ||
            !from_wire(response.operation, operation)) {
            origin = TEEC_ORIGIN_COMMS;
            return TEEC_ERROR_COMMUNICATION;
        }
        origin = response.origin;
        // An error from the trusted application returns with the host's origin and drops the
        // connection, so no session is recorded.
        if (response.result != TEEC_SUCCESS) {
            return response.result;
        }
        connection->remote_session_id = response.session_id;
        const std::lock_guard<std::mutex> lock(sessions_mutex_);
        // Local numbers start at 1 and only increase.
        session_id = next_session_id_++;
        sessions_[session_id] = std::move(connection);
        return TEEC_SUCCESS;
    }

    void close_session(std::uint32_t session_id) override {
        // A shared_ptr, so an invoke_command already holding this connection keeps it alive after
        // it leaves the map.
        std::shared_ptr<Connection> connection;
        {
            const std::lock_guard<std::mutex> lock(sessions_mutex_);
            auto found = sessions_.find(session_id);
            if (found == sessions_.end()) {
                return;
            }
            connection = std::move(found->second);
            // Removed under the lock before the close request is sent, so any call with this id
            // from now on gets TEEC_ERROR_BAD_PARAMETERS.
            sessions_.erase(found);
        }
        wire::Request request;
        request.kind = wire::Kind::close_session;
        request.session_id = connection->remote_session_id;
        wire::Response response;
        // The host also closes the session when the connection goes, so a failure is harmless.
        static_cast<void>(connection->exchange(request, response));
    }

    TEEC_Result invoke_command(std::uint32_t session_id, std::uint32_t command_id,
                               TEEC_Operation& operation, std::uint32_t& origin) override {
        // The connection is fetched under the map lock and used outside it; the exchange
        // serialises on the connection's own mutex, so different sessions proceed in parallel.
        std::shared_ptr<Connection> connection = find(session_id);
        if (!connection) {
            origin = TEEC_ORIGIN_API;
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        wire::Request request;
        request.kind = wire::Kind::invoke_command;
        request.session_id = connection->remote_session_id;
        request.command_id = command_id;
        if (!to_wire(operation, request.operation)) {
            origin = TEEC_ORIGIN_API;
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        wire::Response response;
        // A transport failure marks the connection broken, so every later call on this session
        // also answers TEEC_ERROR_COMMUNICATION until it is closed.
        if (!connection->exchange(request, response) || !from_wire(response.operation, operation)) {
            origin = TEEC_ORIGIN_COMMS;
            return TEEC_ERROR_COMMUNICATION;
        }
        origin = response.origin;
        return response.result;
    }

private:
    // Returns a copy of the shared pointer, or null for an unknown or already closed id.
    std::shared_ptr<Connection> find(std::uint32_t session_id) {
        const std::lock_guard<std::mutex> lock(sessions_mutex_);
        auto found = sessions_.find(session_id);
        return found == sessions_.end() ? nullptr : found->second;
    }

    const std::optional<std::string> socket_path_;  // empty: read the environment per connect
    const std::chrono::milliseconds timeout_;
    std::mutex sessions_mutex_;
    std::map<std::uint32_t, std::shared_ptr<Connection>> sessions_;
    std::uint32_t next_session_id_ = 1;
};

}  // namespace

std::unique_ptr<Backend> make_socket_backend(const char* socket_path) {
    return make_socket_backend(socket_path, kDefaultSocketTimeout);
}

std::unique_ptr<Backend> make_socket_backend(const char* socket_path,
                                             std::chrono::milliseconds timeout) {
    std::optional<std::string> path;
    if (socket_path != nullptr) {
        path = socket_path;
    }
    return std::make_unique<Socket_backend>(std::move(path), timeout);
}

}  // namespace qiva::tee
