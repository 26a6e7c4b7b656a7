/*
 * Moves the calling process into a new network namespace and sets up its loopback with the ip
 * program, returning an error line instead of throwing so a test can skip. The thread count is
 * checked first, because unshare moves only the calling thread. Then the ip binary is located, the
 * namespace is created, and each ip command runs as a child in order, stopping at the first
 * failure.
 */
#include "tests/support/network_namespace.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/support/child_process.h"

namespace qiva::testing {
namespace {

int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches only at the start of a line; substr skips the eight characters of "Threads:",
        // and stoi skips the spaces after them.
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    // With no such line the count is 0, which lets the caller go on.
    return 0;
}

std::string ip_program() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// Empty when the command succeeded.
std::string run_ip(const std::string& ip, std::vector<std::string> arguments) {
    // The message starts with the bare name "ip", because it is built before the full path goes in
    // front of the arguments.
    std::string text = "ip";
    for (const std::string& argument : arguments) {
        text += " " + argument;
    }
    arguments.insert(arguments.begin(), ip);
    const Run_result result = run_program(std::move(arguments));
    if (result.exit_code != 0) {
        return "\"" + text + "\" failed: " + result.output;
    }
    return {};
}

}  // namespace

std::string enter_network_namespace(const std::vector<std::string>& addresses) {
    if (thread_count() > 1) {
        return "enter_network_namespace() must be called before the process starts threads";
    }
    const std::string ip = ip_program();
    if (ip.empty()) {
        return "no ip program (iproute2) to set up the network namespace";
    }
    // The ip children run after this call, so they configure the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
        return std::string("cannot create a network namespace (needs root): ") +
               std::strerror(errno);
    }
    std::vector<std::vector<std::string>> commands{
        {"link", "set", "lo", "up", "multicast", "on"},
        {"route", "add", "224.0.0.0/4", "dev", "lo"},
    };
    for (const std::string& address : addresses) {
        commands.push_back({"addr", "add", address + "/8", "dev", "lo"});
    }
    for (const auto& command : commands) {
        const std::string failure = run_ip(ip, command);
        if (!failure.empty()) {
            return failure;
        }
    }
    return {};
}

}  // namespace qiva::testing
