// qiva-sim-immobilizer: offers the immobilizer's `info` field with a VIN until SIGTERM or
// SIGINT; every line on stdin becomes the next value.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/component_singleton.h"
#include "platform/log/logging.h"
#include "tools/qiva-sim-immobilizer/immobilizer_simulator.h"

namespace {

// The literal that stands for "no VIN" on the command line and on stdin, and again in the
// announced output through value_or.
constexpr const char* kAbsent = "absent";
// Upper bound for the VIN argument and for each stdin line. It also caps the unterminated
// remainder that serve holds, so input without newlines cannot grow that buffer without limit.
constexpr std::size_t kMaxVinLength = 1024;

constexpr const char* kUsage =
    "usage: qiva-sim-immobilizer [--instance ID] VIN\n"
    "\n"
    "Stands in for the vehicle's immobilizer until SIGTERM or SIGINT: offers the service\n"
    "zet::services::immobilizer::Immobilizer with its info field holding VIN (\"absent\" sends\n"
    "the value without a VIN) and an empty notifications field, and answers their getters.\n"
    "Each line read on stdin is published as the next value the same way: a VIN of any length\n"
    "(a wrong length included), or \"absent\". Empty lines are ignored.\n"
    "  --instance ID  instance id to offer (default: 1)\n"
    "  --help         show this text\n"
    "Prints \"qiva-sim-immobilizer: info VIN=...\" on stdout for every value it offers.\n";

// Filled by parse. `vin` is nullopt when "absent" was given, and also when only --help was given
// with no VIN.
struct Options {
    std::string instance = "1";
    std::optional<std::string> vin;
    bool help = false;
};

struct Usage_error {
    std::string message;
};

// Only the exact text "absent" means no VIN. Any other text, of any length, is used as it stands,
// so "ABC" becomes the VIN "ABC".
std::optional<std::string> vin_from(const std::string& text) {
    if (text == kAbsent) {
        return std::nullopt;
    }
    return text;
}

// Options and the single positional VIN may come in any order. Anything starting with "--" is
// taken as an option, so a VIN cannot start with "--". --help waives the VIN requirement but does
// not stop later arguments from being checked, so "--help --bogus" still throws.
Options parse(int argc, char** argv) {
    Options options;
    bool have_vin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--instance") {
            // An empty next argument counts as missing, so the instance id is never empty.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                throw Usage_error{"option --instance needs a value"};
            }
            options.instance = argv[++i];
        } else if (argument.rfind("--", 0) == 0) {
            throw Usage_error{"unknown option '" + argument + "' (see --help)"};
        } else if (have_vin) {
            throw Usage_error{"only one VIN may be given (see --help)"};
        } else if (argument.size() > kMaxVinLength) {
            throw Usage_error{"VIN longer than " + std::to_string(kMaxVinLength) + " bytes"};
        } else {
            options.vin = vin_from(argument);
            have_vin = true;
        }
    }
    if (!have_vin && !options.help) {
        throw Usage_error{"a VIN is needed (see --help)"};
    }
    return options;
}

// std::endl flushes, so a reader on a pipe sees each value as soon as it is offered.
void announce(const std::optional<std::string>& vin) {
    std::cout << "qiva-sim-immobilizer: info VIN=" << vin.value_or(kAbsent) << std::endl;
}

// SIGTERM and SIGINT arrive on a descriptor; blocked before any runtime thread exists, so no
// thread takes them.
int stop_signal_fd() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
        return -1;
    }
    return signalfd(-1, &stop_signals, SFD_CLOEXEC);
}

// Serves until a stop signal; stdin lines become new values while stdin is open.
void serve(qiva::tools::Immobilizer_simulator& simulator, int stop_fd) {
    std::string pending;
    bool reading = true;
    for (;;) {
        // Once stdin has ended, its entry gets fd -1, which poll ignores; from then on only the
        // stop descriptor is watched.
        pollfd watched[2] = {{stop_fd, POLLIN, 0}, {reading ? 0 : -1, POLLIN, 0}};
        // EINTR retries. Any other poll failure returns, which ends the program just as a stop
        // does.
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop is checked before stdin, so a pending signal wins over pending input. The
        // signal is never read from the descriptor.
        if ((watched[0].revents & POLLIN) != 0) {
            return;
        }
        // POLLHUP and POLLERR also lead to a read, which then returns 0 or -1 and switches reading
        // off.
        if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[512];
        const ssize_t count = ::read(0, buffer, sizeof buffer);
        if (count <= 0) {
            reading = false;  // stdin closed: keep serving the last value
            continue;
        }
        // Bytes collect until a newline, and each complete line is cut from the front. A line
        // split across reads, such as "AB" followed by "C\n", is published once as "ABC".
        pending.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Dropping a trailing CR makes CRLF input give the same VIN as LF input.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            if (line.size() > kMaxVinLength) {
                std::cerr << "qiva-sim-immobilizer: line longer than " << kMaxVinLength
                          << " bytes ignored" << std::endl;
                continue;
            }
            const std::optional<std::string> vin = vin_from(line);
            simulator.publish(vin);
            announce(vin);
        }
        // An unterminated remainder longer than the limit is discarded whole. This keeps `pending`
        // to about the limit plus one read.
        if (pending.size() > kMaxVinLength) {
            std::cerr << "qiva-sim-immobilizer: line longer than " << kMaxVinLength
                      << " bytes ignored" << std::endl;
            pending.clear();
        }
    }
}

}  // namespace

// Exit codes: 2 for a usage error, 0 after --help or when serving ends, 1 when signal setup fails
// or the runtime or the simulator throws.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const Usage_error& error) {
        std::cerr << "qiva-sim-immobilizer: " << error.message << '\n';
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    ara::log::InitLogging("QIMM", "simulated immobilizer", ara::log::LogLevel::kInfo,
                          ara::log::LogMode::kConsole, "");
    // This must stay before the Component_singleton is created, so that runtime threads inherit
    // the blocked mask.
    const int stop_fd = stop_signal_fd();
    if (stop_fd < 0) {
        std::cerr << "qiva-sim-immobilizer: cannot set up signal handling\n";
        return 1;
    }
    int status = 0;
    try {
        // The runtime outlives the inner scope, so the simulator's destructor stops the offer
        // while the runtime still exists.
        ac::com::runtime::Component_singleton runtime(false, "");
        {
            qiva::tools::Immobilizer_simulator simulator(options.instance, options.vin);
            announce(options.vin);
            serve(simulator, stop_fd);
        }
    } catch (const std::exception& error) {
        std::cerr << "qiva-sim-immobilizer: " << error.what() << '\n';
        status = 1;
    }
    ::close(stop_fd);
    return status;
}
