// Answers of the services as the tester reports them: exit code and the exact output for
// positive answers, application errors, routine failures and data-identifier results.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/tester/tester_fixture.h"
#include "tools/qiva-tester/value_json.h"

namespace qiva::tester::testing {
namespace {

using interfaces::testing::Fake_core;

// Byte i holds i cut to 8 bits, so the pattern restarts at 00 after 255.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

// n bytes 00 01 02 ... as hex.
std::string counting_hex(std::size_t n) {
    const std::vector<std::uint8_t> bytes = counting_bytes(n);
    return to_hex(bytes.data(), bytes.size());
}

// `args` is the command line given to the tester. `script` prepares the fake core before the run,
// and a null script keeps the fake's defaults.
struct Answer_case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(Fake_core&)> script;
    int exit_code;
    std::string out;  // every line the tester prints on stdout
};

// Lets gtest print a case by its name rather than by its raw contents.
void PrintTo(const Answer_case& c, std::ostream* out) {
    *out << c.name;
}

// 70 bytes is the container length the tester accepts. RoutineRefusesLength passes 69 bytes and is
// refused before any call.
const std::string kContainer = counting_hex(70);
const std::string kHash = counting_hex(16);

// The Start answer that precedes each RequestResults line for the C00A routine run.
const char* const kKeyStart =
    R"({"service":"zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer","instance":"1","method":"Start","ok":true,"result":{}})";

// Records are decoded as the tester reports them. For example, GetKeyList bytes 01 01 00 02 03 00
// FF FF split into 4-byte records with big-endian fields: typeId 257 with version 2, and typeId
// 768 with version 65535. Routine status 20 prints as 0x14 in human output, and the exit code
// follows the routine status.
const Answer_case answer_cases[] = {
    {"TypeIdAccessKey",
     {"--json", "typeid", "GetKey", "0x0101"},
     [](Fake_core& core) {
         // These two bytes appear in the JSON as the hex string "aabb".
         core.output = {0xAA, 0xBB};
     },
     0,
     R"({"service":"qiva::interfaces::typeidaccess::TypeIdAccess","instance":"1","method":"GetKey","ok":true,"result":{"key":"aabb"}})"
     "\n"},
    {"TypeIdAccessMetaData",
     {"--json", "typeid", "getmetadata", "257"},
     [](Fake_core& core) {
         // The first field, 0x0102, is printed as version 258.
         core.metadata = {0x0102, 0x80, 18};
     },
     0,
     R"({"service":"qiva::interfaces::typeidaccess::TypeIdAccess","instance":"1","method":"GetMetaData","ok":true,"result":{"version":258,"attributes":128,"genus":18}})"
     "\n"},
    {"TypeIdAccessError",
     {"--json", "typeid", "GetKey", "0"},
     [](Fake_core& core) { core.script({20}); },
     1,
     R"({"service":"qiva::interfaces::typeidaccess::TypeIdAccess","instance":"1","method":"GetKey","ok":false,"error":{"name":"QIVA_ERROR_INVALID_TYPEID","code":20}})"
     "\n"},
    {"DiagServicesNestedRecord",
     {"--json", "diag", "GetStatus"},
     [](Fake_core& core) { core.status = {1, 2, 3, 4, 5, 6, 7, 0x0809}; },
     0,
     R"({"service":"qiva::interfaces::diagservices::DiagServices","instance":"1","method":"GetStatus","ok":true,"result":{"status":{"structureVersion":1,"formatByte":2,"flags":{"flags":3,"reserved":4},"containerAttributes":"050607","containerAttributeWord":2057}}})"
     "\n"},
    {"DiagServicesRecordList",
     {"--json", "diag", "GetKeyList"},
     [](Fake_core& core) { core.output = {0x01, 0x01, 0x00, 0x02, 0x03, 0x00, 0xFF, 0xFF}; },
     0,
     R"({"service":"qiva::interfaces::diagservices::DiagServices","instance":"1","method":"GetKeyList","ok":true,"result":{"keyList":[{"typeId":257,"version":2},{"typeId":768,"version":65535}]}})"
     "\n"},
    {"DiagServicesError",
     {"--json", "diag", "HandleDlc", kContainer},
     [](Fake_core& core) { core.script({31}); },
     1,
     R"({"service":"qiva::interfaces::diagservices::DiagServices","instance":"1","method":"HandleDlc","ok":false,"error":{"name":"QIVA_ERROR_DLC_MALFORMATTED","code":31}})"
     "\n"},
    {"ApplServicesHash",
     {"--json", "appl", "GetVerificationHash"},
     [](Fake_core& core) { core.output = counting_bytes(16); },
     0,
     R"({"service":"qiva::interfaces::applservices::ApplServices","instance":"1","method":"GetVerificationHash","ok":true,"result":{"verificationHash":"000102030405060708090a0b0c0d0e0f"}})"
     "\n"},
    {"RoutineRunSucceeds",
     {"--json", "routine", "C00A", "run", kContainer},
     [](Fake_core& core) { core.script({36}); },
     0,
     std::string(kKeyStart) + "\n" +
         R"({"service":"zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer","instance":"1","method":"RequestResults","ok":true,"result":{"status":36,"result":36},"routine_status":{"name":"succeeded","code":36},"core_result":{"name":"QIVA_ERROR_DLC_MISSING_KEY","code":36}})"
         "\n"},
    {"RoutineStatusFailed",
     {"--json", "routine", "C00A", "run", kContainer},
     [](Fake_core& core) { core.script({31}); },
     1,
     std::string(kKeyStart) + "\n" +
         R"({"service":"zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer","instance":"1","method":"RequestResults","ok":false,"result":{"status":20,"result":31},"routine_status":{"name":"failed","code":20},"core_result":{"name":"QIVA_ERROR_DLC_MALFORMATTED","code":31},"error":{"name":"QIVA_ERROR_DLC_MALFORMATTED","code":31}})"
         "\n"},
    {"RoutineResultsBeforeStart",
     {"--json", "routine", "c00d", "results"},
     nullptr,
     1,
     R"({"service":"zet::services::diag::r_c00d::RoutineService_QivaGetPssHash","instance":"1","method":"RequestResults","ok":false,"error":{"name":"UDSServiceFailed","code":2,"data":{"first":36,"second":0}}})"
     "\n"},
    {"RoutineRefusesLength",
     {"--json", "routine", "0xC00A", "start", counting_hex(69)},
     nullptr,
     1,
     R"({"service":"zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer","instance":"1","method":"Start","ok":false,"error":{"name":"UDSServiceFailed","code":2,"data":{"first":0,"second":19}}})"
     "\n"},
    {"RoutineRefusesControlByte",
     {"--json", "--control", "1", "routine", "C00A", "start", kContainer},
     nullptr,
     1,
     R"({"service":"zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer","instance":"1","method":"Start","ok":false,"error":{"name":"UDSServiceFailed","code":2,"data":{"first":0,"second":49}}})"
     "\n"},
    {"RoutineOneByteArraysAsNumbers",
     {"--json", "routine", "C00C", "run", kHash, "--meta", "tester=qiva"},
     [](Fake_core& core) { core.output = std::vector<std::uint8_t>(16, 0x5A); },
     0,
     R"({"service":"zet::services::diag::r_c00c::RoutineService_QivaGetIdentityHash","instance":"1","method":"Start","ok":true,"result":{}})"
     "\n"
     R"({"service":"zet::services::diag::r_c00c::RoutineService_QivaGetIdentityHash","instance":"1","method":"RequestResults","ok":true,"result":{"status":36,"result":0,"hash":"5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"},"routine_status":{"name":"succeeded","code":36},"core_result":{"name":"QIVA_OK","code":0}})"
     "\n"},
    {"RoutineStateMembers",
     {"--json", "routine", "C00F", "run"},
     [](Fake_core& core) { core.status = {1, 2, 3, 4, 5, 6, 7, 0x0809}; },
     0,
     R"({"service":"zet::services::diag::r_c00f::RoutineService_QivaGetState","instance":"1","method":"Start","ok":true,"result":{}})"
     "\n"
     R"({"service":"zet::services::diag::r_c00f::RoutineService_QivaGetState","instance":"1","method":"RequestResults","ok":true,"result":{"status":36,"result":0,"structure_version":1,"format":2,"container_attribute_1":5,"container_attribute_2":6,"container_attribute_3":7,"container_attribute_word":2057,"flags":3,"reserved":4},"routine_status":{"name":"succeeded","code":36},"core_result":{"name":"QIVA_OK","code":0}})"
     "\n"},
    {"DebugRoutineResponse",
     {"--json", "routine", "0648", "run", "0x0102"},
     [](Fake_core& core) {
         // Printed as the hex response "dead".
         core.output = {0xDE, 0xAD};
     },
     0,
     R"({"service":"zet::services::diag::r_0648::RoutineService_QivaDebug","instance":"1","method":"Start","ok":true,"result":{}})"
     "\n"
     R"({"service":"zet::services::diag::r_0648::RoutineService_QivaDebug","instance":"1","method":"RequestResults","ok":true,"result":{"status":36,"result":0,"response":"dead"},"routine_status":{"name":"succeeded","code":36},"core_result":{"name":"QIVA_OK","code":0}})"
     "\n"},
    {"RoutineCancel",
     {"--json", "routine", "C00B", "cancel"},
     nullptr,
     0,
     R"({"service":"zet::services::diag::r_c00b::RoutineService_QivaCheckVerificationHash","instance":"1","method":"Cancel","ok":true,"result":{}})"
     "\n"},
    {"DataIdentifierVin",
     {"--json", "did", "2C55"},
     [](Fake_core& core) { core.output = std::vector<std::uint8_t>(17, 'W'); },
     0,
     R"({"service":"zet::services::diag::d_2c55::DataIdentifier_QivaQivavin","instance":"1","method":"Read","ok":true,"result":{"result":0,"vin":"5757575757575757575757575757575757"},"core_result":{"name":"QIVA_OK","code":0}})"
     "\n"},
    {"DataIdentifierCounter",
     {"--json", "did", "0x2c56", "read"},
     nullptr,
     0,
     R"({"service":"zet::services::diag::d_2c56::DataIdentifier_QivaTrainingCounter","instance":"1","method":"Read","ok":true,"result":{"result":0,"training_counter":4660},"core_result":{"name":"QIVA_OK","code":0}})"
     "\n"},
    {"DataIdentifierCoreFailure",
     {"--json", "did", "2C60"},
     [](Fake_core& core) {
         // The core reports 23 with no data, so the answer still lists result 23, entry_count 0
         // and an empty key_list, but is marked not ok with exit code 1.
         core.script({23});
         core.output = {};
     },
     1,
     R"({"service":"zet::services::diag::d_2c60::DataIdentifier_QivaKeyList","instance":"1","method":"Read","ok":false,"result":{"result":23,"entry_count":0,"key_list":""},"core_result":{"name":"QIVA_ERROR_BUSY","code":23},"error":{"name":"QIVA_ERROR_BUSY","code":23}})"
     "\n"},
    {"DataIdentifierCancel",
     {"--json", "did", "2C57", "cancel"},
     nullptr,
     0,
     R"({"service":"zet::services::diag::d_2c57::DataIdentifier_QivaMissingKeyHistory","instance":"1","method":"Cancel","ok":true,"result":{}})"
     "\n"},
    {"HumanRoutineFailure",
     {"routine", "C00A", "run", kContainer},
     [](Fake_core& core) { core.script({31}); },
     1,
     "RoutineService_QivaHandleDownloadcontainer:1 Start: ok\n"
     "RoutineService_QivaHandleDownloadcontainer:1 RequestResults: negative, "
     "QIVA_ERROR_DLC_MALFORMATTED (31)\n"
     "  routine status: 0x14 failed\n"
     "  core result: 31 QIVA_ERROR_DLC_MALFORMATTED\n"
     "  status: 20\n"
     "  result: 31\n"},
    {"HumanApplicationErrorWithData",
     {"routine", "C00A", "results"},
     nullptr,
     1,
     "RoutineService_QivaHandleDownloadcontainer:1 RequestResults: negative, UDSServiceFailed "
     "(2)\n"
     "  first: 36\n"
     "  second: 0\n"},
    {"HumanNestedRecord",
     {"diag", "GetStatus"},
     [](Fake_core& core) { core.status = {1, 2, 3, 4, 5, 6, 7, 0x0809}; },
     0,
     "DiagServices:1 GetStatus: ok\n"
     "  status:\n"
     "    structureVersion: 1\n"
     "    formatByte: 2\n"
     "    flags:\n"
     "      flags: 3\n"
     "      reserved: 4\n"
     "    containerAttributes: 050607\n"
     "    containerAttributeWord: 2057\n"},
};

// Combines the running services from Offered_services with one Answer_case per test instance.
class Answers : public Offered_services, public ::testing::WithParamInterface<Answer_case> {};

// The script must run before `run`, because the fake's answers are fixed when the call reaches it.
// Failures are printed on stdout as well, so stderr must stay empty in every case.
TEST_P(Answers, ExitCodeAndOutput) {
    const Answer_case& c = GetParam();
    if (c.script) {
        c.script(core_);
    }
    const Run_result result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
}

// Case_name gives each instance its own test name.
INSTANTIATE_TEST_SUITE_P(Tester, Answers, ::testing::ValuesIn(answer_cases),
                         qiva::testing::Case_name());

}  // namespace
}  // namespace qiva::tester::testing

namespace qiva::tester::testing {
namespace {

// The instance is found but holds its answer beyond the time-out.
TEST_F(Offered_services, AnswerLaterThanTheTimeoutIsNoAnswer) {
    // A shared_future is copyable, so it can live inside the std::function held by `on_call`. The
    // fake's call blocks until the test releases it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    core_.on_call = [released] { released.wait(); };
    // The 0.2 s timeout expires while the fake is still blocked, so `run` returns without an
    // answer.
    const Run_result result = run({"--timeout", "0.2", "typeid", "GetKey", "1"});
    // Releasing only after `run` returns lets the blocked call finish instead of waiting forever.
    release.set_value();
    // A missing answer gives exit code 3 and a message on stderr, with nothing printed on stdout.
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.err, "qiva-tester: no answer from TypeIdAccess:1 to GetKey within 0.2 s\n");
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace qiva::tester::testing
