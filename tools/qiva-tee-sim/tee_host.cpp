/*
 * Serves the simulated TEE's wire protocol over a Unix-domain socket. The constructor prepares the
 * path and listens. run polls the stop descriptor, the listening socket and every connection, and
 * feeds received bytes to process_frames, which cuts complete frames out of each connection's
 * inbox. handle turns each request into a TEEC_Operation with to_teec, calls the trusted
 * application, and uses to_wire to copy the results into the response. Each connection records the
 * sessions it opened, and those are closed when the connection goes away or the host is destroyed.
 */
#include "tools/qiva-tee-sim/tee_host.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qiva::tee {
namespace {

// Set as SO_SNDTIMEO on every accepted connection.
constexpr int kSendTimeoutSeconds = 5;

std::string errno_text() {
    return std::strerror(errno);
}

// Copies the path together with its terminator. An empty path is refused, and so is one of sizeof
// sun_path bytes or more, which leaves no room for the terminator.
sockaddr_un socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path '" + path + "' is empty or too long");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Creates each directory above the socket one prefix at a time: for "/tmp/qiva/tee.sock" it tries
// "/tmp" and then "/tmp/qiva". The search starts at index 1 so a leading slash gives no empty
// prefix. The last component is never created, and existing directories are accepted.
void make_parent_directories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create '" + parent + "': " + errno_text());
        }
    }
}

// A socket file nobody listens on is what a killed host leaves behind; a live one means
// another host serves this path, and anything that is not a socket is not ours to delete.
void remove_stale_socket(const std::string& path, const sockaddr_un& address) {
    struct stat info {};
    // A missing file means there is nothing to remove.
    if (::lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (!S_ISSOCK(info.st_mode)) {
        throw std::runtime_error("'" + path + "' exists and is not a socket");
    }
    // Only a successful connect proves a listener; if socket() itself fails, the file is treated
    // as stale.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                              sizeof address) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    if (live) {
        throw std::runtime_error("another host already serves '" + path + "'");
    }
    ::unlink(path.c_str());
}

// The TEEC operation the trusted application works on, with buffers held in `buffers`.
TEEC_Operation to_teec(const wire::Operation& request, std::vector<wire::Bytes>& buffers) {
    // Each of the four slots is handled by its own type in param_types. Slots of any other type
    // keep their zero-initialised entry.
    TEEC_Operation operation{};
    operation.paramTypes = request.param_types;
    buffers.assign(4, {});
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t type = TEEC_PARAM_TYPE_GET(request.param_types, i);
        const wire::Param& param = request.params[i];
        if (wire::is_value(type)) {
            operation.params[i].value.a = param.a;
            operation.params[i].value.b = param.b;
        } else if (wire::is_memref(type)) {
            // Output-only buffers start zeroed at the declared size. Input buffers are also
            // resized to that size, so shorter contents are padded with zeros and longer ones are
            // cut.
            buffers[i] = wire::carries_input(type) ? param.contents : wire::Bytes(param.size);
            buffers[i].resize(param.size);
            // A zero-sized buffer still needs an address to count as present; nothing is
            // ever written through it.
            static std::uint8_t no_bytes[1];
            // The pointers point into `buffers`, so the caller must keep that vector alive until
            // to_wire has read them. null_buffer passes a NULL memref through unchanged.
            operation.params[i].tmpref.buffer =
                param.null_buffer ? nullptr : (buffers[i].empty() ? no_bytes : buffers[i].data());
            operation.params[i].tmpref.size = param.size;
        }
    }
    return operation;
}

// Values are always copied back. A memref reports the size the application left, capped at
// UINT32_MAX, but carries contents only for an output memref after success, when its buffer exists
// and that size fits the size sent. Example: sent 16, the application leaves 32, so the response
// carries size 32 and no bytes.
wire::Operation to_wire(const TEEC_Operation& operation, const wire::Operation& request,
                        TEEC_Result result) {
    wire::Operation response;
    response.param_types = request.param_types;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t type = TEEC_PARAM_TYPE_GET(request.param_types, i);
        wire::Param& param = response.params[i];
        if (wire::is_value(type)) {
            param.a = operation.params[i].value.a;
            param.b = operation.params[i].value.b;
        } else if (wire::is_memref(type)) {
            const TEEC_TempMemoryReference& memref = operation.params[i].tmpref;
            param.size = static_cast<std::uint32_t>(
                std::min<std::size_t>(memref.size, std::numeric_limits<std::uint32_t>::max()));
            const bool fits = memref.buffer != nullptr && memref.size <= request.params[i].size;
            if (wire::carries_output(type) && result == TEEC_SUCCESS && fits && memref.size > 0) {
                const auto* data = static_cast<const std::uint8_t*>(memref.buffer);
                param.contents.assign(data, data + memref.size);
            }
        }
    }
    return response;
}

// Loops over short writes and retries EINTR. It returns false on any other error or a zero return,
// including a send timeout. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool send_all(int fd, const wire::Bytes& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        offset += static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

// The order matters. The address is checked before anything on disk is touched, and a stale socket
// file is removed before bind, which would otherwise find the path taken.
Tee_host::Tee_host(Backend& trusted_app, std::string socket_path)
    : trusted_app_(trusted_app), socket_path_(std::move(socket_path)) {
    const sockaddr_un address = socket_address(socket_path_);
    make_parent_directories(socket_path_);
    remove_stale_socket(socket_path_, address);
    // The listening socket is non-blocking so accept_connections can drain the backlog until
    // accept4 fails.
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        const std::string reason = errno_text();
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
        }
        throw std::runtime_error("cannot listen on '" + socket_path_ + "': " + reason);
    }
}

// Closing the connections first also closes their sessions in the trusted application, which this
// object only references.
Tee_host::~Tee_host() {
    for (Connection& connection : connections_) {
        close_connection(connection);
    }
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
}

// The watch list is rebuilt each pass. Entries from index 2 on match connections_ in order, which
// holds because new connections are added only after the scan.
void Tee_host::run(int stop_fd) {
    for (;;) {
        std::vector<pollfd> watched;
        watched.push_back({stop_fd, POLLIN, 0});
        watched.push_back({listen_fd_, POLLIN, 0});
        for (const Connection& connection : connections_) {
            watched.push_back({connection.fd, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed: " + errno_text());
        }
        // A stop wins over any other event in the same pass. The signal is not read, so the
        // descriptor stays readable.
        if (watched[0].revents != 0) {
            return;
        }
        std::size_t index = 2;
        // The index advances for every connection, kept or erased, so it stays aligned with
        // `watched`. std::list keeps the other iterators valid across erase.
        for (auto it = connections_.begin(); it != connections_.end(); ++index) {
            // Any event, POLLHUP or POLLERR included, leads to a recv, and that recv reports the
            // close or the error.
            const bool ready = watched[index].revents != 0;
            if (ready && !receive(*it)) {
                close_connection(*it);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        if (watched[1].revents != 0) {
            accept_connections();
        }
    }
}

void Tee_host::accept_connections() {
    for (;;) {
        // Accepted sockets are blocking: receive passes MSG_DONTWAIT, and sends are bounded by the
        // send timeout.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // EAGAIN: nothing more waiting (the listening socket is non-blocking)
        }
        // At the limit a new connection is accepted and closed at once, so the client sees it end
        // instead of waiting in the backlog.
        if (connections_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        // A client that stops reading must not stall the host for longer than this.
        timeval limit{kSendTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        connections_.push_back(Connection{fd, {}, {}});
    }
}

// Makes one recv per readiness event; any data left in the socket makes poll report it again.
// EAGAIN, EWOULDBLOCK and EINTR keep the connection, and any other error closes it.
bool Tee_host::receive(Connection& connection) {
    std::uint8_t chunk[16384];
    const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    if (got == 0) {
        return false;  // the client closed
    }
    connection.inbox.insert(connection.inbox.end(), chunk, chunk + got);
    return process_frames(connection);
}

bool Tee_host::process_frames(Connection& connection) {
    std::size_t consumed = 0;
    bool healthy = true;
    // Frames are handled from `consumed` onward and erased once at the end. An inbox holding one
    // and a half frames answers the first and keeps the half for the next recv.
    while (healthy && connection.inbox.size() - consumed >= wire::kHeaderSize) {
        const std::uint8_t* frame = connection.inbox.data() + consumed;
        wire::Header header;
        // A header that does not decode, or one marked as a response, closes the connection.
        if (!wire::decode_header(frame, wire::kHeaderSize, header) || header.response) {
            healthy = false;
            break;
        }
        if (connection.inbox.size() - consumed - wire::kHeaderSize < header.body_size) {
            break;  // the rest of the frame is still on its way
        }
        wire::Request request;
        // A body that does not decode, or a reply that cannot be sent in full, ends the loop;
        // receive then returns false and run closes the connection.
        healthy =
            wire::decode_request(header, frame + wire::kHeaderSize, header.body_size, request) &&
            send_all(connection.fd, wire::encode_response(handle(connection, request)));
        consumed += wire::kHeaderSize + header.body_size;
    }
    connection.inbox.erase(connection.inbox.begin(),
                           connection.inbox.begin() + static_cast<std::ptrdiff_t>(consumed));
    return healthy;
}

// The response echoes the request's kind. origin starts as TEEC_ORIGIN_TEE and is changed only by
// the application calls. `buffers` is declared before the operation that points into it, and both
// stay alive through to_wire.
wire::Response Tee_host::handle(Connection& connection, const wire::Request& request) {
    wire::Response response;
    response.kind = request.kind;
    response.origin = TEEC_ORIGIN_TEE;
    std::vector<wire::Bytes> buffers;
    TEEC_Operation operation = to_teec(request.operation, buffers);
    switch (request.kind) {
        case wire::Kind::open_session:
            response.result = trusted_app_.open_session(request.uuid, request.login, operation,
                                                        response.session_id, response.origin);
            if (response.result == TEEC_SUCCESS) {
                connection.sessions.insert(response.session_id);
            }
            break;
        case wire::Kind::close_session:
            // Closing a session this connection does not own is answered with success but changes
            // nothing, so one client cannot close another's session. A repeated close is also a
            // no-op.
            if (connection.sessions.erase(request.session_id) != 0) {
                trusted_app_.close_session(request.session_id);
            }
            response.result = TEEC_SUCCESS;
            response.session_id = request.session_id;
            break;
        case wire::Kind::invoke_command:
            response.session_id = request.session_id;
            // A connection may only use the sessions it opened itself.
            response.result =
                connection.sessions.count(request.session_id) == 0
                    ? TEEC_ERROR_BAD_STATE
                    : trusted_app_.invoke_command(request.session_id, request.command_id, operation,
                                                  response.origin);
            break;
    }
    // The operation is converted back even on failure, so value parameters and memref sizes are
    // still returned.
    response.operation = to_wire(operation, request.operation, response.result);
    return response;
}

// The application's close_session is called for every session the connection still owns, releasing
// anything it holds for them, before the descriptor is closed.
void Tee_host::close_connection(Connection& connection) {
    for (const std::uint32_t session_id : connection.sessions) {
        trusted_app_.close_session(session_id);
    }
    connection.sessions.clear();
    ::close(connection.fd);
}

}  // namespace qiva::tee
