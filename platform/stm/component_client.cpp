/*
 * Registers a component as the listener of a Unix stream socket and delivers the state-change
 * requests read from it to a callback. One delivery thread polls the listening socket and a
 * self-pipe. For each connection it reads one request line, checks it, numbers it, parks the
 * connection in pending_ and calls the callback. ConfirmComponentState, from any thread, takes the
 * connection out of pending_, writes the confirmation and closes it. The destructor stops the
 * thread through the pipe, closes unanswered connections and removes the socket file.
 */
#include "platform/stm/component_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/stm/control_protocol.h"

namespace ara::stm {
namespace {

constexpr const char* kDefaultSocketPath = "/tmp/qiva/stm.sock";
// Applies to each byte that read_line waits for, not to the whole line.
constexpr int kRequestReadTimeoutMs = 1000;

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor and closes it on destruction or reset. It is move-only, so each descriptor
// has exactly one closer.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const noexcept { return fd_; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_{-1};
};

sockaddr_un make_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path exactly as long as the array is
    // refused; memcpy then copies size + 1 bytes, NUL included.
    if (path.size() >= sizeof address.sun_path) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(),
                                "state-management socket path too long");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

void make_parent_directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // Only the last directory level is created: "/tmp/qiva/stm.sock" gives "/tmp/qiva", while
    // "/stm.sock" and "stm.sock" need none.
    if (slash == std::string::npos || slash == 0) {
        return;
    }
    const std::string parent = path.substr(0, slash);
    // An existing directory is accepted; mkdir does not create intermediate levels.
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
        throw_errno("cannot create " + parent);
    }
}

// A second process with the same socket would take the requests meant for the first, so a
// socket with a live listener refuses the new client. A socket file nobody listens on is left
// over from a process that died, and is taken over; anything else at the path is left alone
// for bind to report.
void claim_socket_path(const std::string& path, const sockaddr_un& address) {
    struct stat existing {};
    // lstat does not follow a symbolic link, so only a socket file itself is probed. A missing
    // path or any other file type returns at once.
    if (::lstat(path.c_str(), &existing) != 0 || !S_ISSOCK(existing.st_mode)) {
        return;
    }
    // The probe is non-blocking so that a full backlog yields EAGAIN instead of a wait.
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) {
        throw_errno("socket");
    }
    const int connected =
        ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = connected == 0 ? 0 : errno;
    // A listener whose backlog is full (EAGAIN) is alive too.
    if (connected == 0 || error == EAGAIN) {
        throw std::runtime_error("state-management socket " + path +
                                 " is in use by another process");
    }
    // Only a refused connection shows that nobody listens; other errors leave the file in place
    // for bind to fail on.
    if (error == ECONNREFUSED) {
        ::unlink(path.c_str());
    }
}

Fd listen_on(const std::string& path) {
    // The address is built first, so a path that is too long throws before any directory is
    // created or file removed.
    const sockaddr_un address = make_address(path);
    make_parent_directory(path);
    claim_socket_path(path, address);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        throw_errno("socket");
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw_errno("cannot bind " + path);
    }
    // Allows a backlog of 8 connections; requests are still handled one at a time.
    if (::listen(fd.get(), 8) != 0) {
        throw_errno("listen");
    }
    return fd;
}

// Reads one line of at most kMaxLineLength bytes; empty when the peer sent nothing usable.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    // Reads one byte per call, so nothing after the newline is consumed. The returned line keeps
    // its newline, as in REQUEST a b followed by the newline.
    while (line.size() < protocol::kMaxLineLength) {
        pollfd waiting{fd, POLLIN, 0};
        // A timeout, a poll error or the end of the stream yields an empty line, which
        // decode_request rejects as malformed.
        if (::poll(&waiting, 1, kRequestReadTimeoutMs) <= 0) {
            return {};
        }
        const ssize_t got = ::read(fd, &c, 1);
        if (got <= 0) {
            return {};
        }
        line += c;
        if (c == '\n') {
            return line;
        }
    }
    // kMaxLineLength bytes without a newline also count as nothing usable.
    return {};
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, so the loop resends the rest; MSG_NOSIGNAL keeps a
        // vanished requester from raising SIGPIPE.
        const ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            return;  // the requester went away; nothing to tell it any more
        }
        done += static_cast<std::size_t>(sent);
    }
}

class Socket_component_client final : public ComponentClient {
public:
    // listen_fd_ is set up in the initializer list, so a taken or unusable socket path throws
    // before the pipe or the thread exist.
    Socket_component_client(std::string component, StateCallback callback, std::string path)
        : component_(std::move(component)),
          callback_(std::move(callback)),
          path_(std::move(path)),
          listen_fd_(listen_on(path_)) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            ::unlink(path_.c_str());
            throw_errno("pipe");
        }
        wake_read_.reset(pipe_fds[0]);
        wake_write_.reset(pipe_fds[1]);
        // Started last, once every descriptor that serve() polls exists.
        delivery_thread_ = std::thread([this] { serve(); });
    }

    ~Socket_component_client() override {
        const char stop = 's';
        // Any byte makes the pipe readable, which serve() takes as the stop request.
        [[maybe_unused]] const ssize_t ignored = ::write(wake_write_.get(), &stop, 1);
        // Joined before pending_ is emptied, so handle() can no longer add to it.
        delivery_thread_.join();
        std::lock_guard<std::mutex> lock(pending_mutex_);
        // A request that was never confirmed has its connection closed without an answer line.
        for (auto& [request, fd] : pending_) {
            ::close(fd);
        }
        pending_.clear();
        ::unlink(path_.c_str());
    }

    void ConfirmComponentState(unsigned int request, const std::string& state,
                               std::uint8_t result) const override {
        answer(request, protocol::encode(protocol::Confirmation{request, state, result}));
    }

    const std::string& component() const noexcept override { return component_; }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
            // An interrupted poll is retried; any other poll failure ends the delivery thread.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Checked before the listening socket, so a stop wins over connections that are still
            // waiting.
            if (fds[1].revents != 0) {
                return;
            }
            if (fds[0].revents & POLLIN) {
                // A failed accept is skipped, and the next poll tries again.
                Fd connection(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (connection.get() >= 0) {
                    handle(std::move(connection));
                }
            }
        }
    }

    // Requests are delivered one at a time, in arrival order, as a state manager would.
    void handle(Fd connection) {
        // Blocks the delivery thread until the line arrives or read_line gives up, so one slow
        // requester delays the ones after it.
        const auto request = protocol::decode_request(read_line(connection.get()));
        if (!request) {
            write_all(connection.get(), protocol::encode_error("malformed request"));
            return;
        }
        if (request->component != component_) {
            write_all(connection.get(),
                      protocol::encode_error("unknown component " + request->component));
            return;
        }
        // Numbers start at 1 and go only to requests that passed both checks.
        const unsigned int number = next_request_++;
        {
            std::lock_guard<std::mutex> lock(pending_mutex_);
            // Parked before the callback runs, so the callback may confirm at once on this thread,
            // or another thread may confirm later and still find the connection.
            pending_[number] = connection.release();
        }
        // An exception escaping here would end the delivery thread and with it the process;
        // the requester learns that its request failed instead.
        try {
            // If the callback confirmed and then threw, the error answer finds no entry and is
            // dropped.
            callback_(*this, number, request->state);
        } catch (const std::exception& error) {
            answer(number, protocol::encode_error(std::string("request failed: ") + error.what()));
        } catch (...) {
            answer(number, protocol::encode_error("request failed"));
        }
    }

    // Sends the one answer a waiting request gets and closes its connection; a request that
    // is unknown or already answered is left alone.
    void answer(unsigned int request, const std::string& line) const {
        int fd = -1;
        {
            // Taking the entry out under the lock makes the first answer the only one. The write
            // happens after the lock is released, so a slow requester does not hold up other
            // answers.
            std::lock_guard<std::mutex> lock(pending_mutex_);
            auto found = pending_.find(request);
            if (found == pending_.end()) {
                return;
            }
            fd = found->second;
            pending_.erase(found);
        }
        write_all(fd, line);
        ::close(fd);
    }

    std::string component_;
    StateCallback callback_;
    std::string path_;
    Fd listen_fd_;
    Fd wake_read_;
    Fd wake_write_;
    unsigned int next_request_{1};                 // used by the delivery thread only
    mutable std::mutex pending_mutex_;             // guards pending_
    mutable std::map<unsigned int, int> pending_;  // request number -> requester's connection
    std::thread delivery_thread_;
};

}  // namespace

std::string control_socket_path() {
    const char* value = std::getenv("QIVA_PLATFORM_STM_SOCKET");
    // An unset or empty variable selects the default path.
    return value != nullptr && *value != '\0' ? value : kDefaultSocketPath;
}

std::unique_ptr<ComponentClient> createComponentClient(const std::string& component,
                                                       StateCallback callback) {
    return std::make_unique<Socket_component_client>(component, std::move(callback),
                                                     control_socket_path());
}

}  // namespace ara::stm
