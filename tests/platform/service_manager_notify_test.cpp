// Notifications to the service manager: the datagram reaches the socket NOTIFY_SOCKET names,
// by path or abstract name, and nothing is sent for a name that cannot be one; the watchdog
// counts as enabled only for this process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/exec/service_manager_notify.h"
#include "tests/support/case_name.h"

namespace {

// A datagram socket bound where a service manager would listen.
class Listener {
public:
    // Binds an AF_UNIX datagram socket at the given name. A leading '@' is replaced by a NUL byte
    // to make an abstract address. A path name has any leftover file unlinked first, so that bind
    // does not fail with the address in use, and is kept so the destructor can remove it.
    explicit Listener(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        } else {
            ::unlink(name.c_str());
            path_ = name;
        }
        // The length counts the name's bytes only, with no terminating NUL, as abstract names
        // need: for "@ab" it is the offset of sun_path plus 3, the NUL in place of '@' included.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length), 0);
    }
    ~Listener() {
        ::close(fd_);
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    // MSG_DONTWAIT makes a row where nothing was sent return an empty string at once instead of
    // blocking; at most 64 bytes are read.
    std::string received() const {
        char buffer[64] = {};
        const ssize_t size = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
        return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
    }

private:
    int fd_;
    std::string path_;
};

// A null value removes the variable, so rows can describe an unset NOTIFY_SOCKET, WATCHDOG_USEC or
// WATCHDOG_PID.
void set_or_unset(const char* variable, const char* value) {
    if (value == nullptr) {
        ::unsetenv(variable);
    } else {
        ::setenv(variable, value, 1);
    }
}

struct Notify_case {
    const char* name;
    std::string listen_on;      // empty: no listener
    std::string notify_socket;  // "-": unset
    bool sent;
};

class NotifyTo : public ::testing::TestWithParam<Notify_case> {
protected:
    // Clears NOTIFY_SOCKET after every row, so later tests in the same process do not inherit the
    // value this row set.
    ~NotifyTo() override { ::unsetenv("NOTIFY_SOCKET"); }
};

TEST_P(NotifyTo, SendsTheStateOnlyToANameThatCanBeASocket) {
    const Notify_case& row = GetParam();
    std::unique_ptr<Listener> listener;
    if (!row.listen_on.empty()) {
        listener = std::make_unique<Listener>(row.listen_on);
    }
    set_or_unset("NOTIFY_SOCKET", row.notify_socket == "-" ? nullptr : row.notify_socket.c_str());

    // The return value reports whether a datagram went out. Where a listener exists, its queue
    // must hold exactly the state text or nothing.
    EXPECT_EQ(ara::exec::notify_service_manager("READY=1"), row.sent);
    if (listener) {
        EXPECT_EQ(listener->received(), row.sent ? "READY=1" : "");
    }
}

// Both names carry the process id, so parallel runs of this binary do not share a path or abstract
// name.
const std::string path = "/tmp/qiva-notify-test-" + std::to_string(::getpid());
const std::string abstract = "@qiva-notify-test-" + std::to_string(::getpid());

// Only Path and AbstractName expect a send. Unset and Empty keep a listener to show that nothing
// reaches it. RelativePath is not absolute. TooLong is 201 characters, beyond the 108 bytes of
// sun_path on Linux. NobodyListening names a path with no socket bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyTo,
    ::testing::Values(Notify_case{"Path", path, path, true},
                      Notify_case{"AbstractName", abstract, abstract, true},
                      Notify_case{"Unset", path, "-", false}, Notify_case{"Empty", path, "", false},
                      Notify_case{"RelativePath", "", "notify.sock", false},
                      Notify_case{"TooLong", "", "/" + std::string(200, 'x'), false},
                      Notify_case{"NobodyListening", "", path + "-absent", false}),
    qiva::testing::Case_name());

struct Watchdog_case {
    const char* name;
    const char* usec;  // nullptr: unset
    const char* pid;   // nullptr: unset; "self": this process
    bool enabled;
};

class Watchdog : public ::testing::TestWithParam<Watchdog_case> {
protected:
    ~Watchdog() override {
        ::unsetenv("WATCHDOG_USEC");
        ::unsetenv("WATCHDOG_PID");
    }
};

TEST_P(Watchdog, IsEnabledOnlyForThisProcessWithAPeriod) {
    const Watchdog_case& row = GetParam();
    const std::string self = std::to_string(::getpid());
    set_or_unset("WATCHDOG_USEC", row.usec);
    // "self" becomes this process's pid at run time, because the pid is not known when the rows
    // are built.
    set_or_unset("WATCHDOG_PID",
                 row.pid != nullptr && std::strcmp(row.pid, "self") == 0 ? self.c_str() : row.pid);
    EXPECT_EQ(ara::exec::service_manager_watchdog_enabled(), row.enabled);
}

// Enabled needs a positive decimal WATCHDOG_USEC, so "0" and "10s" fail. WATCHDOG_PID may be unset
// or this pid; pid 1 is another process and disables the watchdog.
INSTANTIATE_TEST_SUITE_P(Cases, Watchdog,
                         ::testing::Values(Watchdog_case{"NoPeriod", nullptr, nullptr, false},
                                           Watchdog_case{"ZeroPeriod", "0", nullptr, false},
                                           Watchdog_case{"NotANumber", "10s", nullptr, false},
                                           Watchdog_case{"AnyProcess", "10000000", nullptr, true},
                                           Watchdog_case{"ThisProcess", "10000000", "self", true},
                                           Watchdog_case{"OtherProcess", "10000000", "1", false}),
                         qiva::testing::Case_name());

}  // namespace
