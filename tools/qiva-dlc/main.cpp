// qiva-dlc: builds, inspects and hashes download containers for the key-management core.
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/qiva-dlc/container_builder.h"
#include "tools/qiva-dlc/container_reader.h"
#include "tools/qiva-dlc/dlc_error.h"
#include "tools/qiva-dlc/file_io.h"
#include "tools/qiva-dlc/hex.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/key_set_hash.h"

namespace {

// Far above any container the core accepts; inspect reports what is wrong with larger ones.
constexpr std::size_t kMaxInspectedFile = 64 * 1024;

using qiva::dlc::Dlc_error;

// Exit status for a failure while running a command; usage mistakes get kExitUsage instead.
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

const char* const kMainHelp =
    "usage: qiva-dlc <command> [options]\n"
    "\n"
    "Builds and inspects download containers for the key-management core.\n"
    "\n"
    "commands:\n"
    "  build    build a container from a key-set file\n"
    "  inspect  decrypt a container and list its header and entries\n"
    "  hash     print the key-set hash a key-set file announces\n"
    "\n"
    "Run 'qiva-dlc <command> --help' for the options of a command.\n";

const char* const kBuildHelp =
    "usage: qiva-dlc build --root-key FILE (--keyset KEYSET.json | --erase) -o OUT\n"
    "                      [--nonce HEX] [--erase]\n"
    "\n"
    "  --root-key FILE  the 32-byte root key the target holds now (raw bytes)\n"
    "  --keyset FILE    key-set JSON (vin, counter, attributes, attribute_word, entries)\n"
    "  --erase          build an erase container (the key set, if given, must have no vin)\n"
    "  -o, --output OUT container file to write (written completely or not at all)\n"
    "  --nonce HEX      12-byte nonce as 24 hex digits (default: random)\n"
    "\n"
    "Key-set entries: {type_id, version (1..65535), genus, attributes (0..127), and one of\n"
    "data (hex), data_file (relative to the key-set file) or derive_from (a type id: 1 or an\n"
    "entry listed earlier)}. The root key (type id 1) goes first in the container. The core\n"
    "stores an item only when its version differs from the stored one, unless the VIN or the\n"
    "attribute word changes: give every changed item a new version.\n";

const char* const kInspectHelp =
    "usage: qiva-dlc inspect --root-key FILE CONTAINER\n"
    "\n"
    "  --root-key FILE  the 32-byte root key the container was built for\n"
    "Decrypts CONTAINER, checks its tag and structure and prints header and entries.\n";

const char* const kHashHelp =
    "usage: qiva-dlc hash --root-key FILE --keyset KEYSET.json\n"
    "\n"
    "Prints, as 32 hex digits, the key-set hash the core computes once the key set is\n"
    "applied (the hash a container built from it announces).\n";

// A separate type so that main can give usage mistakes their own exit status and run_inspect can
// let them through without the path prefix.
class Usage_error : public Dlc_error {
public:
    using Dlc_error::Dlc_error;
};

// Value options are stored under their name without dashes, so "-o" and "--output" both land under
// "output".
struct Arguments {
    std::map<std::string, std::string> values;
    bool erase = false;
    bool help = false;
    std::vector<std::string> positional;

    std::optional<std::string> get(const std::string& name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Turns an absent option into a usage error that names it, e.g. "missing option --root-key".
    std::string require(const std::string& name) const {
        const auto value = get(name);
        if (!value) {
            throw Usage_error("missing option --" + name);
        }
        return *value;
    }
};

// `allow_erase` is true only for build; for the other commands "--erase" falls through to the
// unknown-option branch. A help flag does not stop parsing, so a bad option after it is still
// reported instead of the help text.
Arguments parse_arguments(const std::vector<std::string>& args, bool allow_erase) {
    static const std::map<std::string, std::string> kValueOptions = {{"--root-key", "root-key"},
                                                                     {"--keyset", "keyset"},
                                                                     {"-o", "output"},
                                                                     {"--output", "output"},
                                                                     {"--nonce", "nonce"}};
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto option = kValueOptions.find(arg);
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (allow_erase && arg == "--erase") {
            parsed.erase = true;
        } else if (option != kValueOptions.end()) {
            // The value is the next argument taken verbatim, even if it starts with a dash:
            // "--nonce --help" takes "--help" as the nonce.
            if (i + 1 >= args.size()) {
                throw Usage_error("option " + arg + " needs a value");
            }
            // emplace fails when the key already exists, so "-o a --output b" also counts as given
            // twice.
            if (!parsed.values.emplace(option->second, args[++i]).second) {
                throw Usage_error("option " + arg + " given twice");
            }
        } else if (!arg.empty() && arg[0] == '-') {
            throw Usage_error("unknown option " + arg);
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

// Only options that carry values can be rejected here; build does not call this, so it accepts
// every value option.
void reject_options(const Arguments& args, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (args.get(name)) {
            throw Usage_error(std::string("option --") + name + " does not apply here");
        }
    }
}

// The text must decode to exactly kNonceSize bytes; odd-length or non-hex text makes from_hex
// return nothing and gives the same usage error.
qiva::dlc::Nonce parse_nonce(const std::string& text) {
    const auto bytes = qiva::dlc::from_hex(text);
    if (!bytes || bytes->size() != qiva::dlc::kNonceSize) {
        throw Usage_error("--nonce must be 24 hex digits (12 bytes)");
    }
    qiva::dlc::Nonce nonce{};
    std::copy(bytes->begin(), bytes->end(), nonce.begin());
    return nonce;
}

// The output option is required before any file is read, so a missing -o is reported before a bad
// root-key file.
int run_build(const Arguments& args) {
    if (!args.positional.empty()) {
        throw Usage_error("unexpected argument '" + args.positional.front() + "'");
    }
    const std::string output = args.require("output");
    const qiva::dlc::Root_key root_key = qiva::dlc::read_root_key(args.require("root-key"));
    const auto keyset_path = args.get("keyset");
    if (!keyset_path && !args.erase) {
        throw Usage_error("missing option --keyset (or --erase)");
    }
    // With both --keyset and --erase the file is loaded with force_erase set; with only --erase an
    // empty erase set is built without reading any key-set file.
    const qiva::dlc::Key_set key_set = keyset_path
                                           ? qiva::dlc::load_key_set(*keyset_path, args.erase)
                                           : qiva::dlc::erase_key_set();
    const qiva::dlc::Nonce nonce =
        args.get("nonce") ? parse_nonce(*args.get("nonce")) : qiva::dlc::random_nonce();
    const std::vector<std::uint8_t> container =
        qiva::dlc::build_container(key_set, root_key, nonce);
    // The summary line is printed only after the file has been written.
    qiva::dlc::write_file_atomically(output, container);
    std::cout << output << ": " << container.size() << " bytes, " << key_set.entries.size()
              << " entries" << (key_set.erase ? ", erase container" : "") << "\n";
    return 0;
}

int run_inspect(const Arguments& args) {
    reject_options(args, {"keyset", "output", "nonce"});
    if (args.positional.size() != 1) {
        throw Usage_error("inspect needs exactly one container file");
    }
    const qiva::dlc::Root_key root_key = qiva::dlc::read_root_key(args.require("root-key"));
    const std::string& path = args.positional.front();
    // Errors from reading, decrypting and describing are rethrown with the container path in
    // front; the read is capped at kMaxInspectedFile bytes.
    try {
        const auto opened = qiva::dlc::open_container(
            qiva::dlc::read_binary_file(path, "container", kMaxInspectedFile), root_key);
        std::cout << qiva::dlc::describe(opened);
    } catch (const Usage_error&) {
        throw;
    } catch (const Dlc_error& error) {
        throw Dlc_error(path + ": " + error.what());
    }
    return 0;
}

int run_hash(const Arguments& args) {
    reject_options(args, {"output", "nonce"});
    if (!args.positional.empty()) {
        throw Usage_error("unexpected argument '" + args.positional.front() + "'");
    }
    const qiva::dlc::Root_key root_key = qiva::dlc::read_root_key(args.require("root-key"));
    const qiva::dlc::Key_set key_set = qiva::dlc::load_key_set(args.require("keyset"));
    // Checked after loading because an erase set can only come from the file's own "erase" here;
    // hash passes no force_erase.
    if (key_set.erase) {
        throw Dlc_error("an erase container announces no key-set hash");
    }
    const auto hash = qiva::dlc::expected_key_set_hash(key_set, root_key);
    std::cout << qiva::dlc::to_hex(hash.data(), hash.size()) << "\n";
    return 0;
}

int run(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        throw Usage_error("missing command (try --help)");
    }
    const std::string& command = argv.front();
    // Only the command position is checked for help here; "--help" after a command is handled by
    // parse_arguments.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kMainHelp;
        return 0;
    }
    const std::vector<std::string> rest(argv.begin() + 1, argv.end());
    struct Command {
        const char* help;
        int (*handler)(const Arguments&);
        bool allows_erase;
    };
    // Each command carries its help text, its handler and whether "--erase" is accepted, so
    // parsing can be chosen per command.
    static const std::map<std::string, Command> kCommands = {
        {"build", {kBuildHelp, run_build, true}},
        {"inspect", {kInspectHelp, run_inspect, false}},
        {"hash", {kHashHelp, run_hash, false}}};
    const auto it = kCommands.find(command);
    if (it == kCommands.end()) {
        throw Usage_error("unknown command '" + command + "' (try --help)");
    }
    const Arguments args = parse_arguments(rest, it->second.allows_erase);
    // Help is shown only when parsing succeeded, so "build --bogus --help" still fails with a
    // usage error.
    if (args.help) {
        std::cout << it->second.help;
        return 0;
    }
    return it->second.handler(args);
}

}  // namespace

// argv[0] is dropped, so run sees the command as its first element.
int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Usage_error& error) {
        std::cerr << "qiva-dlc: " << error.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "qiva-dlc: " << error.what() << "\n";
        return kExitError;
    }
}
