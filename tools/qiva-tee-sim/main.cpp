// qiva-tee-sim: hosts the simulated trusted application on a Unix-domain socket.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/logging.h"
#include "tee/ta/trusted_app.h"
#include "tools/qiva-tee-sim/tee_host.h"
#include "tools/qiva-tee-sim/test_kill_point.h"

namespace {

constexpr const char* kDefaultStorage = "/tmp/qiva/tee-store";
constexpr const char* kDefaultSocket = "/tmp/qiva/tee.sock";

constexpr const char* kUsage =
    "usage: qiva-tee-sim [--socket PATH] [--storage DIR] [--root-key FILE]\n"
    "                    [--test-kill-at STEP[:N]]\n"
    "\n"
    "Hosts the simulated trusted application on a Unix-domain socket until SIGTERM or SIGINT.\n"
    "  --socket PATH    socket to listen on (default: $QIVA_PLATFORM_TEE_SOCKET or "
    "/tmp/qiva/tee.sock)\n"
    "  --storage DIR    store directory, created 0700 (default: /tmp/qiva/tee-store)\n"
    "  --root-key FILE  32 raw bytes: the root key (type id 1) of a new store; without it a new\n"
    "                   store gets the development root key\n"
    "  --test-kill-at STEP[:N]\n"
    "                   FOR TESTS ONLY: kill this host with SIGKILL at STEP of its N-th store\n"
    "                   commit (default 1): start, temp-partial, temp-written, renamed or\n"
    "                   committed\n"
    "  --help           show this text\n"
    "Prints \"qiva-tee-sim: ready on PATH\" on stdout once it accepts connections.\n";

// parse fills socket_path from the environment or the default. root_key and kill_point stay empty
// unless their option is given.
struct Options {
    std::string socket_path;
    std::string storage = kDefaultStorage;
    std::optional<std::vector<std::uint8_t>> root_key;
    std::optional<qiva::tee::Kill_point> kill_point;
    bool help = false;
};

struct Usage_error {
    std::string message;
};

// At most 33 bytes are read. A 40-byte file gives gcount 33 and a 31-byte file gives 31; both are
// refused, so only a file of exactly 32 bytes passes.
std::vector<std::uint8_t> read_root_key(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Usage_error{"cannot read root key file '" + path + "'"};
    }
    // One byte more than a key tells a longer file from a valid one without reading it all.
    std::vector<std::uint8_t> key(33);
    file.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
    key.resize(static_cast<std::size_t>(file.gcount()));
    if (key.size() != 32) {
        throw Usage_error{"root key file '" + path + "' must hold exactly 32 bytes"};
    }
    return key;
}

// The environment variable only sets the starting value, so --socket always overrides it; an empty
// variable counts as unset. A repeated option keeps its last value.
Options parse(int argc, char** argv) {
    Options options;
    const char* from_environment = std::getenv("QIVA_PLATFORM_TEE_SOCKET");
    options.socket_path = from_environment != nullptr && from_environment[0] != '\0'
                              ? from_environment
                              : kDefaultSocket;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        // Each remaining argument must be one of the four options that take a value; positional
        // arguments are refused.
        if (argument != "--socket" && argument != "--storage" && argument != "--root-key" &&
            argument != "--test-kill-at") {
            throw Usage_error{"unknown argument '" + argument + "' (see --help)"};
        }
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            throw Usage_error{"option " + argument + " needs a value"};
        }
        const std::string value = argv[++i];
        if (argument == "--socket") {
            options.socket_path = value;
        } else if (argument == "--storage") {
            options.storage = value;
        } else if (argument == "--test-kill-at") {
            options.kill_point = qiva::tee::parse_kill_point(value);
            if (!options.kill_point) {
                throw Usage_error{"bad --test-kill-at '" + value + "' (see --help)"};
            }
        } else {
            // Only --root-key reaches this branch. The key file is read during parsing, so an
            // unreadable or wrong-sized file is a usage error with exit code 2.
            options.root_key = read_root_key(value);
        }
    }
    return options;
}

// SIGTERM and SIGINT arrive as a readable descriptor that ends the serve loop.
int stop_signal_fd() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // The signals must be blocked; otherwise their default action would end the process before the
    // descriptor could report them.
    if (sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
        return -1;
    }
    return signalfd(-1, &stop_signals, SFD_CLOEXEC);
}

}  // namespace

// Exit codes: 2 for usage errors, 0 after --help or a normal stop, 1 when setup fails or anything
// in the serve block throws.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const Usage_error& error) {
        std::cerr << "qiva-tee-sim: " << error.message << '\n';
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    ara::log::InitLogging("QTEE", "simulated TEE host", ara::log::LogLevel::kInfo,
                          ara::log::LogMode::kConsole, "");
    // Writes to a client that has gone away then fail with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    const int stop_fd = stop_signal_fd();
    if (stop_fd < 0) {
        std::cerr << "qiva-tee-sim: cannot set up signal handling\n";
        return 1;
    }
    try {
        // The kill wrapper goes around the POSIX store files, so every store commit the trusted
        // application makes passes through it.
        std::unique_ptr<qiva::tee::ta::Store_files> files = qiva::tee::ta::make_posix_store_files();
        if (options.kill_point) {
            files = qiva::tee::make_killing_store_files(*options.kill_point, std::move(files));
        }
        // The host only holds a reference. Because it is declared after the application, it is
        // destroyed first and closes its sessions while the application still exists.
        qiva::tee::ta::Trusted_app trusted_app(options.storage, options.root_key, std::move(files));
        qiva::tee::Tee_host host(trusted_app, options.socket_path);
        // Printed only after the host constructor has bound and listened, so a test waiting for
        // this line can connect at once. std::endl flushes it through a pipe.
        std::cout << "qiva-tee-sim: ready on " << options.socket_path << std::endl;
        host.run(stop_fd);
    } catch (const std::exception& error) {
        std::cerr << "qiva-tee-sim: " << error.what() << '\n';
        close(stop_fd);
        return 1;
    }
    close(stop_fd);
    return 0;
}
