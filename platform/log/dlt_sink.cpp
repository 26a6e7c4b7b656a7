// DLT sink: forwards every message to the DLT daemon through libdlt (remote log mode).
// libdlt buffers messages itself while no daemon is reachable and hands them over once one
// appears, so logging never blocks. Two library defaults do not suit a daemon, and are
// changed here: libdlt reports its own state ("FIFO ... cannot be opened", "Lost log
// messages ...") on stdout, and at exit it retries its buffer for up to ten seconds even
// when no DLT daemon exists to take it.
#include <dlt/dlt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/log/log_registry.h"

namespace ara::log::detail {
namespace {

// How long the exit handler may hand buffered messages to a DLT daemon that is there.
constexpr std::uint32_t kExitFlushMs = 500;

DltLogLevelType to_dlt(LogLevel level) {
    switch (level) {
        case LogLevel::kFatal:
            return DLT_LOG_FATAL;
        case LogLevel::kError:
            return DLT_LOG_ERROR;
        case LogLevel::kWarn:
            return DLT_LOG_WARN;
        case LogLevel::kInfo:
            return DLT_LOG_INFO;
        case LogLevel::kDebug:
            return DLT_LOG_DEBUG;
        case LogLevel::kVerbose:
            return DLT_LOG_VERBOSE;
        case LogLevel::kOff:
            break;
    }
    return DLT_LOG_OFF;
}

// The DLT daemon's input FIFO, where libdlt looks for it: DLT_PIPE_DIR, else /tmp.
std::string daemon_fifo_path() {
    const char* dir = std::getenv("DLT_PIPE_DIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/dlt";
}

// A write-only open of a FIFO without blocking succeeds only while a reader has it open.
bool daemon_reachable() {
    const int fd = ::open(daemon_fifo_path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Registered after libdlt's own exit handler, so it runs just before it: without a DLT
// daemon, waiting for one only delays the exit, and the buffer is dropped at once.
void before_dlt_exit_handler() {
    if (!daemon_reachable()) {
        dlt_set_resend_timeout_atexit(0);
    }
}

class Dlt_sink final : public Sink {
public:
    Dlt_sink(const std::string& app_id, const std::string& description) {
        // Silences libdlt's reports about itself; DLT_LOG_MODE in the environment, which
        // libdlt reads while registering, still turns them on for debugging.
        dlt_log_init(DLT_LOG_DROPPED);
        registered_ = dlt_register_app(app_id.c_str(), description.c_str()) == DLT_RETURN_OK;
        if (registered_) {
            // Registering resets the exit time-out, so it is set afterwards.
            dlt_set_resend_timeout_atexit(kExitFlushMs);
            std::atexit(before_dlt_exit_handler);
        }
    }

    // Called with the registry lock held, so the context map needs no lock of its own.
    void write(const Logger& logger, const Record& record) override {
        if (!registered_) {
            return;
        }
        DltContext& context = context_for(logger);
        DltContextData data{};
        if (dlt_user_log_write_start(&context, &data, to_dlt(record.level)) > 0) {
            dlt_user_log_write_string(&data, record.text.c_str());
            dlt_user_log_write_finish(&data);
        }
    }

private:
    DltContext& context_for(const Logger& logger) {
        auto found = contexts_.find(logger.context_id());
        if (found != contexts_.end()) {
            return found->second;
        }
        DltContext& context = contexts_[logger.context_id()];
        dlt_register_context_ll_ts(&context, logger.context_id().c_str(),
                                   logger.description().c_str(), DLT_LOG_VERBOSE,
                                   DLT_TRACE_STATUS_OFF);
        return context;
    }

    bool registered_{false};
    std::map<std::string, DltContext> contexts_;
};

}  // namespace

std::unique_ptr<Sink> make_dlt_sink(const std::string& app_id, const std::string& description) {
    return std::make_unique<Dlt_sink>(app_id, description);
}

}  // namespace ara::log::detail

#if defined(__SANITIZE_THREAD__)
#define QIVA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QIVA_THREAD_SANITIZER 1
#endif
#endif

#if defined(QIVA_THREAD_SANITIZER)
// libdlt is not instrumented and runs threads of its own: a housekeeper that reattaches to
// the DLT daemon while the application registers, and another that it cancels at exit while
// that waits on a condition variable. ThreadSanitizer sees only the library's calls into the
// C library and reports races and a double lock inside libdlt; those are not ours to check.
// (Ignoring every call from the library instead breaks on the cancelled threads.)
// libstdc++ is not instrumented either: an exception that crosses threads in a future is
// freed by whichever thread drops the last exception_ptr, and ThreadSanitizer cannot see the
// atomic reference count that orders that free after the other thread's last read.
// Suppressions live here because this file is linked into every program and test.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libdlt.so\nmutex:libdlt.so\n"
           "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
#endif
