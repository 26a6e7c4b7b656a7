// qiva-sim-dem: offers the diagnostic operation cycle and prints the daemon's monitor actions
// until SIGTERM or SIGINT.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/com/component_singleton.h"
#include "platform/log/logging.h"
#include "tools/qiva-sim-dem/dem_simulator.h"

namespace {

// Upper bound for --start-after, one day in seconds.
constexpr double kMaxStartAfterSeconds = 86400;
// Poll timeout: how often the loop checks whether the cycle is due.
constexpr int kCheckPeriodMs = 50;

constexpr const char* kUsage =
    "usage: qiva-sim-dem [--start-after SECONDS] [--json]\n"
    "\n"
    "Stands in for the diagnostic event manager until SIGTERM or SIGINT: offers the operation\n"
    "cycle ac::dm::dem::OperationCycle (instance 0) and prints every MonitorAction of the four\n"
    "diagnostic monitors ac::dm::dem::DiagnosticMonitor (8466689 to 8466692) as a line\n"
    "\"INSTANCE ACTION\" on stdout.\n"
    "The cycle's State reads 1 (not started) until SECONDS have passed and all four monitors\n"
    "are subscribed, so that no action sent at the start is missed; then it reads 0.\n"
    "  --start-after SECONDS  when the cycle may start at the earliest (default: 0)\n"
    "  --json                 one JSON document per action: {\"action\":1,\"instance\":\"...\"}\n"
    "  --help                 show this text\n"
    "Says \"qiva-sim-dem: operation cycle started\" on stderr when it starts the cycle.\n";

struct Options {
    double start_after = 0;
    bool json = false;
    bool help = false;
};

// Not derived from std::exception, so only the try around parse catches it.
struct Usage_error {
    std::string message;
};

// The whole text must be a finite number from 0 to 86400: "1.5" passes, "5s" fails because parsing
// stops early, and "nan" or "inf" fail the finiteness check. strtod also accepts forms such as
// leading spaces or hex like "0x10" (16 seconds).
double seconds_from(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) ||
        value < 0 || value > kMaxStartAfterSeconds) {
        throw Usage_error{"--start-after needs a number of seconds from 0 to 86400, not '" + text +
                          "'"};
    }
    return value;
}

// Flags may be repeated; a repeated --start-after keeps the last value.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--start-after") {
            if (i + 1 >= argc) {
                throw Usage_error{"option --start-after needs a value"};
            }
            options.start_after = seconds_from(argv[++i]);
        } else {
            throw Usage_error{"unknown argument '" + argument + "' (see --help)"};
        }
    }
    return options;
}

// SIGTERM and SIGINT arrive on a descriptor; blocked before any runtime thread exists, so no
// thread takes them.
int stop_signal_fd() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // The mask applies to this thread and is inherited by threads it creates later, which is why
    // this must run before the runtime starts its threads.
    if (pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
        return -1;
    }
    // Returns -1 on failure, which main treats like a failed mask.
    return signalfd(-1, &stop_signals, SFD_CLOEXEC);
}

// Checks now and then whether the cycle may start, until a stop signal. The cycle starts and
// says so under the output lock: the daemon answers the start with the actions it kept back,
// and none of them may be printed ahead of the line that tells the cycle started.
void serve(qiva::tools::Dem_simulator& simulator, int stop_fd,
           std::chrono::steady_clock::time_point start_at, std::mutex& output_mutex) {
    bool started = false;
    for (;;) {
        pollfd watched{stop_fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, kCheckPeriodMs);
        // A readable descriptor means a stop signal is pending and the loop ends without reading
        // it; EINTR only restarts the wait, and any other poll error also ends serving.
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return;
        }
        // After the start the loop only waits for a stop signal.
        if (!started) {
            std::lock_guard<std::mutex> lock(output_mutex);
            started = simulator.start_cycle_if_due(std::chrono::steady_clock::now(), start_at);
            if (started) {
                std::cerr << "qiva-sim-dem: operation cycle started" << std::endl;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const Usage_error& error) {
        std::cerr << "qiva-sim-dem: " << error.message << '\n';
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    // Logging is set up only after the arguments are known to be valid and help was not asked for.
    ara::log::InitLogging("QDEM", "simulated diagnostic event manager", ara::log::LogLevel::kInfo,
                          ara::log::LogMode::kConsole, "");
    // Created before the runtime singleton so that its threads inherit the blocked signals.
    const int stop_fd = stop_signal_fd();
    if (stop_fd < 0) {
        std::cerr << "qiva-sim-dem: cannot set up signal handling\n";
        return 1;
    }
    // The bound of 86400 seconds keeps the conversion to steady_clock ticks in range.
    const auto start_at = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(options.start_after));
    // Shared by the printer, which runs on runtime threads, and serve, so that lines from
    // different threads never interleave.
    std::mutex output_mutex;  // guards std::cout and std::cerr
    int status = 0;
    try {
        ac::com::runtime::Component_singleton runtime(false, "");
        {
            qiva::tools::Dem_simulator simulator(
                [&output_mutex](const std::string& line) {
                    std::lock_guard<std::mutex> lock(output_mutex);
                    std::cout << line << std::endl;
                },
                options.json);
            std::cerr << "qiva-sim-dem: offering the operation cycle, waiting for the monitors"
                      << std::endl;
            serve(simulator, stop_fd, start_at, output_mutex);
        }
    } catch (const std::exception& error) {
        std::cerr << "qiva-sim-dem: " << error.what() << '\n';
        status = 1;
    }
    ::close(stop_fd);
    return status;
}
