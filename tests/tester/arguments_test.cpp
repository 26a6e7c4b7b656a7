// The tester's command line: the argument forms a diagnostic engineer writes, the one-line
// errors for everything else, and the time-out when no service is there.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/tester/tester_fixture.h"
#include "tools/qiva-tester/argument_text.h"
#include "tools/qiva-tester/invocation.h"
#include "tools/qiva-tester/usage_error.h"

namespace qiva::tester::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hex and file forms of byte arguments.
TEST(Byte_arguments, HexAndFileForms) {
    // The explicit length 3 keeps the leading zero byte in the std::string, where a bare literal
    // would end at it; binary mode writes all three bytes unchanged.
    qiva::testing::Temp_dir dir;
    std::ofstream(dir.file("c.bin"), std::ios::binary) << std::string("\x00\x01\xFF", 3);
    // Each form pairs the text a user types with the bytes parse_bytes must return. Together they
    // show that a 0x or 0X prefix, colons or spaces between pairs, and letter case change nothing,
    // that an empty text gives zero bytes, and that '@' followed by a path gives that file's
    // contents.
    const struct {
        std::string text;
        Bytes bytes;
    } forms[] = {
        {"0a0B", {0x0A, 0x0B}},
        {"0x0a0b", {0x0A, 0x0B}},
        {"0X0A:0B", {0x0A, 0x0B}},
        {"0a 0b", {0x0A, 0x0B}},
        {"", {}},
        {"@" + dir.file("c.bin"), {0x00, 0x01, 0xFF}},
    };
    for (const auto& form : forms) {
        // The form's text is streamed into the failure message, so a failing expectation names its
        // own input.
        EXPECT_EQ(parse_bytes(form.text, "CONTAINER"), form.bytes) << form.text;
    }
}

// Each malformed text must raise Usage_error whose what() is exactly the one line shown. The line
// starts with the name passed as parse_bytes' second argument, here "CONTAINER".
TEST(Byte_arguments, OneLineErrors) {
    qiva::testing::Temp_dir dir;
    // "abc" exists on disk, so the case without '@' shows that a real path is still treated as hex
    // text and not read, with a hint to use the '@' form.
    std::ofstream(dir.file("abc"), std::ios::binary) << "x";
    // The file is one byte longer than max_byte_argument, the smallest size that must be refused.
    std::ofstream(dir.file("big"), std::ios::binary) << std::string(max_byte_argument + 1, 'x');
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"0a0", "CONTAINER: odd number of hex digits in '0a0'"},
        {"xyz", "CONTAINER: 'xyz' is neither hex digits nor @FILE"},
        {"@", "CONTAINER: '@' needs a file name after it"},
        {"@" + dir.file("none"),
         "CONTAINER: cannot read file '" + dir.file("none") + "': No such file or directory"},
        {"@" + dir.file("big"),
         "CONTAINER: file '" + dir.file("big") + "' is larger than 65536 bytes"},
        // A file named without '@' is not read, but the error says how to send it.
        {dir.file("abc"), "CONTAINER: '" + dir.file("abc") + "' is not hex; write @" +
                              dir.file("abc") + " to send the bytes of that file"},
    };
    // Three outcomes are possible. If parse_bytes returns, ADD_FAILURE records the case and the
    // loop moves on. A Usage_error with other text fails the EXPECT_EQ. Any other exception type
    // leaves the loop and fails the whole test.
    for (const auto& c : cases) {
        try {
            parse_bytes(c.text, "CONTAINER");
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const Usage_error& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

// parse_uds_id always reads hex, with or without 0x and in either case, so "648" is 0x0648.
// parse_type_id reads decimal unless 0x is written, so "257" and "0x0101" give the same id, and
// 65535 is the largest accepted.
TEST(Number_arguments, IdsTypeIdsAndSeconds) {
    for (const char* id : {"C00A", "c00a", "0xC00A", "0xc00a"}) {
        EXPECT_EQ(parse_uds_id(id), 0xC00A) << id;
    }
    EXPECT_EQ(parse_uds_id("648"), 0x0648);
    EXPECT_EQ(parse_type_id("257", "TYPEID"), 0x0101);
    EXPECT_EQ(parse_type_id("0x0101", "TYPEID"), 0x0101);
    EXPECT_EQ(parse_type_id("65535", "TYPEID"), 0xFFFF);
    EXPECT_EQ(parse_byte_value("0x1f", "BYTE"), 0x1F);
    // parse_seconds accepts a fraction and returns milliseconds: "5" gives 5000 ms and "0.25"
    // gives 250 ms.
    EXPECT_EQ(parse_seconds("5", "--timeout"), std::chrono::milliseconds(5000));
    EXPECT_EQ(parse_seconds("0.25", "--timeout"), std::chrono::milliseconds(250));

    // Each refused text is wrapped in a lambda so one loop can check them all. The cases are: five
    // hex digits, a bare 0x, a non-hex digit, type ids above 65535 in either base, a suffix, an
    // empty type id, a byte of 256, zero, negative and exponent seconds, one second over a day,
    // and a zero count.
    const std::function<void()> refused[] = {
        [] { parse_uds_id("C00AB"); },
        [] { parse_uds_id("0x"); },
        [] { parse_uds_id("G00A"); },
        [] { parse_type_id("65536", "TYPEID"); },
        [] { parse_type_id("0x10000", "TYPEID"); },
        [] { parse_type_id("0101h", "TYPEID"); },
        [] { parse_type_id("", "TYPEID"); },
        [] { parse_byte_value("256", "BYTE"); },
        [] { parse_seconds("0", "--timeout"); },
        [] { parse_seconds("-1", "--timeout"); },
        [] { parse_seconds("1e3", "--timeout"); },
        [] { parse_seconds("86401", "--timeout"); },
        [] { parse_count("0", "--count"); },
    };
    for (const auto& parse : refused) {
        EXPECT_THROW(parse(), Usage_error);
    }
}

// What reaches the service for the same argument written in different forms.
struct Form_case {
    // Shown in test names and by PrintTo.
    const char* name;
    std::vector<std::string> args;
    // Expected value of the fake core's last_type_id after the run.
    std::uint16_t type_id;
    // Expected byte count of the input the core last received.
    std::uint32_t input_length;
};

// gtest finds this overload by argument-dependent lookup, so a failing case is printed by its name
// alone instead of as raw struct bytes.
void PrintTo(const Form_case& c, std::ostream* out) {
    *out << c.name;
}

// 140 hex digits decode to 70 bytes, the input_length expected from both routine cases that use
// it.
const std::string kContainer70(140, 'a');

// "start" and "Start", and "handledlc" for HandleDlc, show that method names match in any letter
// case. "0x01:02:03 04" counts four bytes once the prefix and separators are dropped. "648"
// reaches routine 0x0648 with a two-byte input.
const Form_case form_cases[] = {
    {"DecimalTypeId", {"typeid", "GetData", "257"}, 0x0101, 0},
    {"HexTypeId", {"typeid", "GetData", "0x0101"}, 0x0101, 0},
    {"UpperHexTypeId", {"typeid", "IsTypeIdReady", "0XFFFF"}, 0xFFFF, 0},
    {"RoutineIdWithPrefix", {"routine", "0xC00A", "start", kContainer70}, 0, 70},
    {"RoutineIdLowerCase", {"routine", "c00a", "Start", kContainer70}, 0, 70},
    {"DiagContainerWithSeparators", {"diag", "handledlc", "0x01:02:03 04"}, 0, 4},
    {"DebugRequest", {"routine", "648", "start", "0102"}, 0, 2},
};

class Argument_forms : public Offered_services, public ::testing::WithParamInterface<Form_case> {};

TEST_P(Argument_forms, ReachTheServiceAsMeant) {
    const Form_case& c = GetParam();
    // Runs the tester in this process against the offered services; on failure both captured
    // streams are printed.
    const Run_result result = run(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(core_.last_type_id, c.type_id);
    EXPECT_EQ(core_.last_input_length, c.input_length);
}

INSTANTIATE_TEST_SUITE_P(Tester, Argument_forms, ::testing::ValuesIn(form_cases),
                         qiva::testing::Case_name());

TEST_F(Offered_services, ContainerFromFile) {
    qiva::testing::Temp_dir dir;
    // A 4091-byte file, every byte the same value.
    std::ofstream(dir.file("c.bin"), std::ios::binary) << std::string(4091, '\x5A');
    // One byte beyond the largest container: sent as given, refused by the routine.
    const Run_result result = run({"--json", "routine", "C00A", "start", "@" + dir.file("c.bin")});
    // Exit code 1 is the routine's refusal, distinct from 2 for usage errors and 3 for an absent
    // service in the tests below.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find(R"("data":{"first":0,"second":19})"), std::string::npos)
        << result.out;
    // The same file sent through diag HandleDlc succeeds, and the core records all 4091 bytes, so
    // the tester forwards file bytes without trimming them to any container size.
    EXPECT_EQ(run({"diag", "HandleDlc", "@" + dir.file("c.bin")}).exit_code, 0);
    EXPECT_EQ(core_.last_input_length, 4091U);
}

struct Usage_case {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // the whole line after "qiva-tester: "
};

void PrintTo(const Usage_case& c, std::ostream* out) {
    *out << c.name;
}

// Where the user can choose, the error lists the legal choices (routine ids, methods, data
// identifiers). Wrong counts, sizes and option placements are all refused here, so the checks
// happen in the tester and not in a service.
const Usage_case usage_cases[] = {
    {"NoCommand", {}, "missing command; try --help"},
    {"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'; try --help"},
    {"UnknownOption", {"--bogus", "list"}, "unknown option --bogus; try --help"},
    {"OptionWithoutValue", {"list", "--timeout"}, "option --timeout needs a value"},
    {"FlagWithValue", {"--json=1", "list"}, "option --json takes no value"},
    {"OptionTwice", {"--timeout", "1", "--timeout=2", "list"}, "option --timeout given twice"},
    {"BadTimeout",
     {"--timeout", "0", "list"},
     "--timeout: '0' is not a number of seconds (above 0, at most 86400)"},
    {"RoutineWithoutId", {"routine"}, "routine: missing id (C00A, C00B, C00C, C00D, C00F, 0648)"},
    {"UnknownRoutine",
     {"routine", "C00E", "start"},
     "routine: no routine C00E (C00A, C00B, C00C, C00D, C00F, 0648)"},
    {"BadRoutineId",
     {"routine", "xyz", "start"},
     "'xyz' is not an id in hex (like C00A or 0xC00A)"},
    {"RoutineWithoutMethod",
     {"routine", "C00A"},
     "routine C00A: missing method (start, results, cancel, run)"},
    {"UnknownRoutineMethod",
     {"routine", "C00A", "stop"},
     "routine C00A has no method 'stop' (start, results, cancel, run)"},
    {"UnknownDataIdentifier", {"did", "2C58"}, "did: no did 2C58 (2C55, 2C56, 2C57, 2C60)"},
    {"MissingContainer", {"routine", "C00A", "start"}, "missing argument CONTAINER"},
    {"ExtraArgument", {"routine", "C00A", "start", "00", "11"}, "Start: unexpected argument '11'"},
    {"ResultsTakeNoArgument",
     {"routine", "C00A", "results", "00"},
     "RequestResults: unexpected argument '00'"},
    {"HashOfWrongSize", {"routine", "C00B", "start", "0011"}, "HASH must be 16 bytes, got 2"},
    {"TypeIdOutOfRange",
     {"typeid", "GetKey", "0x10000"},
     "TYPEID: '0x10000' is not a type id (0 to 65535, decimal or hex after 0x)"},
    {"DiagWithoutMethod",
     {"diag"},
     "diag: missing method (CheckVerificationHash, Debug, GetIdentityHash, GetKeyList, "
     "GetMissingKeyList, GetPssHash, GetStatus, GetTrainingCounter, GetQivaVIN, HandleDlc)"},
    {"UnknownApplMethod", {"appl", "GetKey"}, "appl has no method 'GetKey' (GetVerificationHash)"},
    {"ControlOutsideStart",
     {"did", "2C55", "--control", "1"},
     "option --control applies to a routine's start and run only"},
    {"ControlOutOfRange",
     {"routine", "C00D", "start", "--control", "256"},
     "--control: '256' is not a byte value (0 to 255, decimal or hex after 0x)"},
    {"MetaOutsideDiagnosticMethods",
     {"typeid", "GetKey", "1", "--meta", "a=b"},
     "option --meta applies to routines and data identifiers only"},
    {"MetaWithoutValue",
     {"routine", "C00A", "results", "--meta", "novalue"},
     "--meta: 'novalue' is not KEY=VALUE"},
    {"MetaKeyTwice",
     {"did", "2C55", "--meta", "a=1", "--meta", "a=2"},
     "--meta: key 'a' given twice"},
    {"CountOutsideWatch", {"list", "--count", "2"}, "option --count applies to watch only"},
    {"InstanceForList",
     {"list", "--instance", "2"},
     "option --instance applies to method calls and watch only"},
    {"WatchArgument", {"watch", "extra"}, "watch: unexpected argument 'extra'"},
    {"ZeroCount", {"watch", "--count", "0"}, "--count: '0' is not a positive whole number"},
};

// Derives from Tester_test rather than Offered_services, so nothing is offered. An immediate exit
// 2 therefore shows the error came before any service lookup, which would otherwise wait out the
// time-out.
class Bad_usage : public Tester_test, public ::testing::WithParamInterface<Usage_case> {};

// Nothing is offered: a usage error is found before any service is looked for.
TEST_P(Bad_usage, OneLineErrorAndExitTwo) {
    const Usage_case& c = GetParam();
    const Run_result result = run(c.args);
    EXPECT_EQ(result.exit_code, 2);
    // stderr must hold exactly one line, prefixed with the program name and ending in a newline,
    // and stdout must stay empty.
    EXPECT_EQ(result.err, "qiva-tester: " + c.error + "\n");
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Tester, Bad_usage, ::testing::ValuesIn(usage_cases),
                         qiva::testing::Case_name());

// Every help form, even after an otherwise complete command, exits 0 and prints the usage text,
// including the per-method argument lines.
TEST_F(Tester_test, HelpWinsOverAnythingElse) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"routine", "C00A", "start", "--help"}}) {
        const Run_result result = run(args);
        EXPECT_EQ(result.exit_code, 0);
        // rfind starting at position 0 can only match at the start, so this checks a prefix.
        EXPECT_EQ(result.out.rfind("usage: qiva-tester", 0), 0U);
        EXPECT_NE(result.out.find("  C00A CONTAINER"), std::string::npos);
        EXPECT_NE(result.out.find("  IsTypeIdReady TYPEID"), std::string::npos);
    }
}

// No service offered: every command that needs one ends after the shortened time-out.
TEST_F(Tester_test, AbsentServiceEndsWithExitThreeAfterTheTimeout) {
    // Each error names the service type and instance searched for. --instance 7 changes the
    // number, and the other commands look for instance 1.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"did", "2C55"},
         "no instance 1 of zet::services::diag::d_2c55::DataIdentifier_QivaQivavin found within "
         "0.2 s"},
        {{"typeid", "GetKey", "1", "--instance", "7"},
         "no instance 7 of qiva::interfaces::typeidaccess::TypeIdAccess found within 0.2 s"},
        {{"list"}, "no offered service found within 0.2 s"},
        {{"watch"},
         "no instance 1 of qiva::interfaces::applservices::ApplServices found within 0.2 s"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The options go before the command; --timeout 0.2 shortens the search so the test ends
        // quickly.
        args.insert(args.begin(), {"--json", "--timeout", "0.2"});
        const auto start = std::chrono::steady_clock::now();
        const Run_result result = run(args);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_EQ(result.err, "qiva-tester: " + c.error + "\n");
        EXPECT_EQ(result.out, "");
        // At least 200 ms shows the tester waited the whole time-out. Staying below
        // default_timeout shows the --timeout value was the one used.
        EXPECT_GE(elapsed, std::chrono::milliseconds(200));
        EXPECT_LT(elapsed, default_timeout);
    }
}

}  // namespace
}  // namespace qiva::tester::testing
