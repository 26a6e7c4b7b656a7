// The socket side of `qiva-tee-sim`: accepts connections on a Unix-domain socket, decodes the
// request frames and runs them on the trusted application.
//
// One thread serves every connection through poll(), so the trusted application never sees two
// commands at once and a slow or half-sent frame on one connection holds up no other. A frame
// that does not decode closes its connection; the sessions a connection opened are closed with
// it (so a client that dies releases the update lock).
#ifndef QIVA_TOOLS_QIVA_TEE_SIM_TEE_HOST_H
#define QIVA_TOOLS_QIVA_TEE_SIM_TEE_HOST_H

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "tee/tee_backend.h"
#include "tee/tee_wire_codec.h"

namespace qiva::tee {

class Tee_host {
public:
    static constexpr std::size_t kMaxConnections = 64;

    /// Creates the socket's directory, removes a stale socket file and listens.
    /// Throws std::runtime_error with a one-line reason.
    Tee_host(Backend& trusted_app, std::string socket_path);
    ~Tee_host();
    Tee_host(const Tee_host&) = delete;
    Tee_host& operator=(const Tee_host&) = delete;

    /// Serves until `stop_fd` becomes readable.
    void run(int stop_fd);

private:
    struct Connection {
        int fd = -1;
        wire::Bytes inbox;
        std::set<std::uint32_t> sessions;
    };

    void accept_connections();
    /// False when the connection must be closed.
    bool receive(Connection& connection);
    bool process_frames(Connection& connection);
    wire::Response handle(Connection& connection, const wire::Request& request);
    void close_connection(Connection& connection);

    Backend& trusted_app_;
    std::string socket_path_;
    int listen_fd_ = -1;
    std::list<Connection> connections_;
};

}  // namespace qiva::tee

#endif  // QIVA_TOOLS_QIVA_TEE_SIM_TEE_HOST_H
