// The tester's command line: global options anywhere, then a command and its arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/qiva-tester/command_table.h"
#include "tools/qiva-tester/method_entry.h"

namespace qiva::tester {

inline constexpr std::chrono::milliseconds default_timeout{5000};

enum class Command {
    help,
    list,
    watch,
    call,         // one method
    routine_run,  // a routine's Start, then its RequestResults
};

struct Invocation {
    Command command = Command::help;
    bool json = false;
    std::chrono::milliseconds timeout = default_timeout;
    // call and routine_run
    const Service_entry* service = nullptr;
    const Method_entry* method = nullptr;
    Call_input input;
    // watch
    bool monitors = false;
    std::optional<std::uint64_t> count;
    std::optional<std::chrono::milliseconds> duration;
};

// Throws Usage_error with one line naming the problem.
Invocation parse_invocation(const std::vector<std::string>& args);

// The --help text, with the routines, data identifiers and methods of the command table.
std::string help_text();

}  // namespace qiva::tester
