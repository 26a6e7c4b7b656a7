/*
 * Parses the tester's command line into an Invocation and builds the help text from the command
 * table. split makes one pass over the arguments. It sorts them into option values, keyed by the
 * kinds in option_kinds, and plain words. parse_command then turns the words into a command, a
 * service and a method looked up in the command table. apply_options runs last because it reads
 * the chosen command and method to reject options that do not apply, and then converts the option
 * values. Every usage problem is reported as a one-line Usage_error.
 */
#include "tools/qiva-tester/invocation.h"

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "tools/qiva-tester/argument_text.h"
#include "tools/qiva-tester/usage_error.h"

namespace qiva::tester {
namespace {

// A flag takes no value, a single option may be given at most once, and a repeated option (only
// --meta) collects every occurrence in order.
enum class Option_kind { flag, single, repeated };

// Built once on first use; split rejects any option name that is not a key here.
const std::map<std::string, Option_kind>& option_kinds() {
    static const std::map<std::string, Option_kind> kinds{
        {"--help", Option_kind::flag},       {"--json", Option_kind::flag},
        {"--monitors", Option_kind::flag},   {"--timeout", Option_kind::single},
        {"--instance", Option_kind::single}, {"--meta", Option_kind::repeated},
        {"--control", Option_kind::single},  {"--count", Option_kind::single},
        {"--duration", Option_kind::single},
    };
    return kinds;
}

// options maps each given option to all its values, and a flag stores one empty string per
// occurrence. words holds the non-option arguments in their command-line order.
struct Raw_arguments {
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> words;

    bool has(const std::string& option) const { return options.count(option) != 0; }
    // Returns the first value, or nullptr when the option is absent; for single options split
    // guarantees there is at most one.
    const std::string* value(const std::string& option) const {
        const auto found = options.find(option);
        return found == options.end() ? nullptr : &found->second.front();
    }
};

// Options may stand anywhere among the words, so "--json routine C00A start" and "routine C00A
// start --json" give the same result.
Raw_arguments split(const std::vector<std::string>& args) {
    Raw_arguments raw;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" or any argument not starting with '-' is a word; "-h" is the only short
        // option, and any other single-dash argument fails below as unknown.
        if (arg.size() < 2 || arg[0] != '-') {
            raw.words.push_back(arg);
            continue;
        }
        if (arg == "-h") {
            arg = "--help";
        }
        std::optional<std::string> value;
        const std::size_t equals = arg.find('=');
        // Only long options split at the first '=': "--timeout=3" becomes name "--timeout" with
        // value "3", and "--meta=a=b" gets the value "a=b".
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        const auto kind = option_kinds().find(arg);
        if (kind == option_kinds().end()) {
            throw Usage_error("unknown option " + arg + "; try --help");
        }
        if (kind->second == Option_kind::flag) {
            if (value) {
                throw Usage_error("option " + arg + " takes no value");
            }
            // The empty placeholder lets has() see the flag; a repeated flag is accepted and just
            // adds another placeholder.
            raw.options[arg].push_back("");
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                throw Usage_error("option " + arg + " needs a value");
            }
            // The next argument is taken as the value even if it starts with '-', so "--count -1"
            // passes "-1" on to parse_count.
            value = args[++i];
        }
        std::vector<std::string>& values = raw.options[arg];
        if (kind->second == Option_kind::single && !values.empty()) {
            throw Usage_error("option " + arg + " given twice");
        }
        values.push_back(*value);
    }
    return raw;
}

// Joins each method's command word with ", " for error messages. with_run appends "run", which is
// a command choice for routines rather than a table method.
std::string method_words(const Service_entry& service, bool with_run) {
    std::string words;
    for (const Method_entry& method : service.methods) {
        words += (words.empty() ? "" : ", ") + method.word;
    }
    return with_run ? words + ", run" : words;
}

// Four uppercase hex digits, for example 0xC00A gives "C00A"; a uint16_t never needs more than
// four, so eight bytes leave room for the terminator.
std::string uds_id_text(std::uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", id);
    return text;
}

// Lists every id of the group in table order, so a usage error can show the ids that would have
// been accepted.
std::string ids_of(Service_group group) {
    std::string ids;
    for (const Service_entry& service : command_table()) {
        if (service.group == group) {
            ids += (ids.empty() ? "" : ", ") + uds_id_text(service.uds_id);
        }
    }
    return ids;
}

// words[1] holds the hex id. An id with no table entry in this group is a usage error that lists
// the valid ids.
const Service_entry& uds_service(Service_group group, const std::vector<std::string>& words) {
    const char* word = group_word(group);
    if (words.size() < 2) {
        throw Usage_error(std::string(word) + ": missing id (" + ids_of(group) + ")");
    }
    const Service_entry* service = find_service(group, parse_uds_id(words[1]));
    if (service == nullptr) {
        throw Usage_error(std::string(word) + ": no " + word + " " + words[1] + " (" +
                          ids_of(group) + ")");
    }
    return *service;
}

// These groups are addressed by name rather than id, so the first table entry of the group is
// used. A missing group is a defect in the table, so it raises logic_error instead of Usage_error.
const Service_entry& named_service(Service_group group) {
    for (const Service_entry& service : command_table()) {
        if (service.group == group) {
            return service;
        }
    }
    throw std::logic_error("command table without its service group");
}

// Fills command, service, method and the positional arguments from the words.
void parse_command(const std::vector<std::string>& words, Invocation& invocation) {
    const std::string& command = words.front();
    std::size_t first_argument = 0;
    if (command == "help") {
        invocation.command = Command::help;
        first_argument = 1;
    } else if (command == "list") {
        invocation.command = Command::list;
        first_argument = 1;
    } else if (command == "watch") {
        invocation.command = Command::watch;
        first_argument = 1;
    } else if (command == "routine" || command == "did") {
        const Service_group group =
            command == "routine" ? Service_group::routine : Service_group::data_identifier;
        const Service_entry& service = uds_service(group, words);
        const bool routine = group == Service_group::routine;
        if (routine && words.size() < 3) {
            throw Usage_error(command + " " + words[1] + ": missing method (" +
                              method_words(service, true) + ")");
        }
        const std::string method_word = words.size() < 3 ? "read" : words[2];
        invocation.command = Command::call;
        invocation.service = &service;
        invocation.method = find_method(service, method_word);
        // "run" becomes routine_run and takes the start method, so --control and the positional
        // arguments are parsed against start's signature.
        if (routine && method_word == "run") {
            invocation.command = Command::routine_run;
            invocation.method = find_method(service, "start");
        }
        if (invocation.method == nullptr) {
            throw Usage_error(command + " " + words[1] + " has no method '" + method_word + "' (" +
                              method_words(service, routine) + ")");
        }
        // Arguments begin after the method word. For "did ID" with only two words this leaves the
        // positional list empty.
        first_argument = 3;
    } else if (command == "diag" || command == "typeid" || command == "appl") {
        const Service_group group = command == "diag"     ? Service_group::diag
                                    : command == "typeid" ? Service_group::type_id
                                                          : Service_group::appl;
        const Service_entry& service = named_service(group);
        if (words.size() < 2) {
            throw Usage_error(command + ": missing method (" + method_words(service, false) + ")");
        }
        invocation.command = Command::call;
        invocation.service = &service;
        invocation.method = find_method(service, words[1]);
        if (invocation.method == nullptr) {
            throw Usage_error(command + " has no method '" + words[1] + "' (" +
                              method_words(service, false) + ")");
        }
        first_argument = 2;
    } else {
        throw Usage_error("unknown command '" + command + "'; try --help");
    }
    // help, list and watch take no positional words, so the first extra one is named in the error.
    const bool takes_arguments =
        invocation.command == Command::call || invocation.command == Command::routine_run;
    if (!takes_arguments && words.size() > first_argument) {
        throw Usage_error(command + ": unexpected argument '" + words[first_argument] + "'");
    }
    // Only the words are copied here; the method's prepare checks their count and form later.
    if (words.size() > first_argument) {
        invocation.input.positional.assign(words.begin() + static_cast<long>(first_argument),
                                           words.end());
    }
}

// Throws only when the option was actually given and does not apply to the chosen command.
void reject_unless(const Raw_arguments& raw, const char* option, bool applies, const char* where) {
    if (raw.has(option) && !applies) {
        throw Usage_error(std::string("option ") + option + " applies to " + where + " only");
    }
}

// The key must be non-empty but the value may be empty. "a=" gives key "a" with "", "a=b=c" gives
// key "a" with "b=c", "=x" is rejected, and a repeated key is an error.
Meta_info parse_meta(const std::vector<std::string>& entries) {
    Meta_info meta;
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw Usage_error("--meta: '" + entry + "' is not KEY=VALUE");
        }
        if (!meta.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second) {
            throw Usage_error("--meta: key '" + entry.substr(0, equals) + "' given twice");
        }
    }
    return meta;
}

// Must run after parse_command, because the checks read invocation.command and invocation.method.
// --json and --timeout apply to every command.
void apply_options(const Raw_arguments& raw, Invocation& invocation) {
    const bool watch = invocation.command == Command::watch;
    const bool method = invocation.method != nullptr;
    reject_unless(raw, "--monitors", watch, "watch");
    reject_unless(raw, "--count", watch, "watch");
    reject_unless(raw, "--duration", watch, "watch");
    // For routine_run the method is start, so --control is allowed on both start and run.
    reject_unless(raw, "--control", method && invocation.method->layout.control_first,
                  "a routine's start and run");
    reject_unless(raw, "--meta", method && invocation.method->takes_meta,
                  "routines and data identifiers");
    // The help, list and watch commands have no method, so of these only watch accepts --instance.
    reject_unless(raw, "--instance", method || watch, "method calls and watch");

    invocation.json = raw.has("--json");
    invocation.monitors = raw.has("--monitors");
    if (const std::string* timeout = raw.value("--timeout")) {
        invocation.timeout = parse_seconds(*timeout, "--timeout");
    }
    if (const std::string* count = raw.value("--count")) {
        invocation.count = parse_count(*count, "--count");
    }
    if (const std::string* duration = raw.value("--duration")) {
        invocation.duration = parse_seconds(*duration, "--duration");
    }
    if (const std::string* control = raw.value("--control")) {
        invocation.input.control = parse_byte_value(*control, "--control");
    }
    if (const std::string* instance = raw.value("--instance")) {
        if (instance->empty()) {
            throw Usage_error("--instance: empty instance id");
        }
        invocation.input.instance = *instance;
    }
    if (raw.has("--meta")) {
        invocation.input.meta = parse_meta(raw.options.at("--meta"));
    }
}

// Each name gets a leading space, so names {"CONTAINER", "HASH"} give " CONTAINER HASH", ready to
// append after an id or method name.
std::string argument_list(const Method_entry& method) {
    std::string text;
    for (const std::string& name : method.layout.names) {
        text += " " + name;
    }
    return text;
}

// The first column of the help's tables.
std::string column(const std::string& text) {
    // Pads to 22 columns so the descriptions line up. For example "  C00A CONTAINER" (16
    // characters) gets 6 spaces, and longer text gets two spaces so it never runs into the
    // description.
    constexpr std::size_t width = 22;
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text + "  ";
}

}  // namespace

// split runs first, so a malformed option fails even alongside --help. After that, --help anywhere
// returns the default Invocation, whose command is help, without looking at the words.
Invocation parse_invocation(const std::vector<std::string>& args) {
    const Raw_arguments raw = split(args);
    Invocation invocation;
    if (raw.has("--help")) {
        return invocation;
    }
    if (raw.words.empty()) {
        throw Usage_error("missing command; try --help");
    }
    parse_command(raw.words, invocation);
    apply_options(raw, invocation);
    return invocation;
}

// The routine and data-identifier lists and the method lists are generated from command_table(),
// so they follow the table's order and contents.
std::string help_text() {
    std::ostringstream text;
    text << "usage: qiva-tester [options] COMMAND [ARGUMENTS]\n"
            "\n"
            "Calls the key-management daemon's services the way the diagnostic tester and\n"
            "applications do, finding them through the communication runtime's service finder.\n"
            "\n"
            "commands:\n"
            "  routine ID start [ARGS]  start a UDS routine (ID in hex: C00A, c00a or 0xC00A)\n"
            "  routine ID results       request the routine's results\n"
            "  routine ID cancel        cancel the routine\n"
            "  routine ID run [ARGS]    start, then request the results\n"
            "  did ID [read|cancel]     read a data identifier (the default) or cancel it\n"
            "  diag METHOD [ARGS]       call a DiagServices method\n"
            "  typeid METHOD TYPEID     call a TypeIdAccess method\n"
            "  appl METHOD              call an ApplServices method\n"
            "  watch                    print ApplServices events as they arrive\n"
            "  list                     print the offered services found (service instance "
            "endpoint)\n"
            "\n";
    text << "routines (ID, start arguments):\n";
    for (const Service_entry& service : command_table()) {
        // A routine's argument list is taken from its first method.
        if (service.group == Service_group::routine) {
            text << column("  " + uds_id_text(service.uds_id) +
                           argument_list(service.methods.front()))
                 << service.description << '\n';
        }
    }
    text << "data identifiers (ID):\n";
    for (const Service_entry& service : command_table()) {
        if (service.group == Service_group::data_identifier) {
            text << column("  " + uds_id_text(service.uds_id)) << service.description << '\n';
        }
    }
    for (const Service_entry& service : command_table()) {
        // Services with uds_id 0 are the ones addressed by name (diag, typeid, appl), listed here
        // by their methods instead of by id.
        if (service.uds_id != 0) {
            continue;
        }
        text << group_word(service.group) << " methods (" << short_service_name(service.service_id)
             << "):\n";
        for (const Method_entry& method : service.methods) {
            text << "  " << method.name << argument_list(method) << '\n';
        }
    }
    text << "\n"
            "options:\n"
            "  --json              one JSON document per answer, event or list on stdout\n"
            "  --timeout SECONDS   wait this long for the service and for each answer "
            "(default 5)\n"
            "  --instance ID       instance of the called or watched service (default 1)\n"
            "  --meta KEY=VALUE    meta-information entry of routine and data-identifier calls\n"
            "                      (repeatable; default none)\n"
            "  --control BYTE      control byte of a routine's start and run (default 0)\n"
            "  --monitors          watch: also the diagnostic monitors' MonitorAction events\n"
            "  --count N           watch: stop after N events\n"
            "  --duration SECONDS  watch: stop after this time (default: at Ctrl-C)\n"
            "  -h, --help          this text\n"
            "\n"
            "arguments:\n"
            "  CONTAINER, HASH, CHALLENGE, REQUEST: hex digits (0x, ':' and spaces allowed;\n"
            "      \"\" is no bytes) or @FILE for the raw bytes of FILE\n"
            "  TYPEID, BYTE: decimal (257) or hex after 0x (0x0101)\n"
            "\n"
            "exit codes: 0 positive answer, 1 negative answer (application error, routine\n"
            "status 0x14 or data-identifier result not 0), 2 bad usage, 3 no service or no\n"
            "answer within --timeout (watch: fewer than --count events within --duration)\n";
    return text.str();
}

}  // namespace qiva::tester
