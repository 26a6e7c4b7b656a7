// How core results become replies: the error classes each interface publishes, the codes it
// cannot express (no reply at all), and the one log line per call.
#include <gtest/gtest.h>

#include <exception>
#include <future>
#include <map>
#include <stdexcept>
#include <string>

#include "tests/interfaces/fake_core_services.h"
#include "tests/support/case_name.h"

namespace qiva::interfaces::testing {
namespace {

using ac::com::cpp_binding::Application_error_exception;

// One interface's published error set: make turns a code into the exception that interface
// produces, and classes lists the codes that have a class; any code missing from classes is
// expected to come back as the unsupported-code logic error.
struct Error_set_case {
    std::string name;
    // A plain function pointer, so each row can name a static Errors::make directly; it takes the
    // code as std::uint8_t, so the loop below casts its counter.
    std::exception_ptr (*make)(std::uint8_t code);
    std::map<int, std::string> classes;  // code -> class name
};

// No fixture state: each instance only reads its Error_set_case through GetParam().
class Error_set : public ::testing::TestWithParam<Error_set_case> {};

// Every nonzero 8-bit code: a class of the interface with its code and text and no payload,
// or the logic error that keeps the skeleton from replying.
TEST_P(Error_set, EveryCodeMapsToItsClassOrToTheUnsupportedError) {
    const Error_set_case& set = GetParam();
    // The counter is int rather than std::uint8_t because an 8-bit counter would wrap from 255 to
    // 0, and code <= 255 would never turn false; code 0 is not tried.
    for (int code = 1; code <= 255; ++code) {
        // All 255 codes share one test, so the trace tags every failure with the code being
        // checked.
        SCOPED_TRACE(code);
        const std::exception_ptr error = set.make(static_cast<std::uint8_t>(code));
        const auto found = set.classes.find(code);
        try {
            // Rethrowing sorts the result by type into the two handlers below; an exception of any
            // other type leaves the test body, and gtest reports it as a failure.
            std::rethrow_exception(error);
        } catch (const Application_error_exception& application_error) {
            // ASSERT rather than EXPECT because found->second below would dereference the end
            // iterator; the loop stops here when a code has a class the table does not list.
            ASSERT_NE(found, set.classes.end()) << application_error.what();
            EXPECT_EQ(application_error.error_code(), code);
            // what() joins the interface, the class and the decimal code with "::", e.g. code 23
            // of DiagServices gives "DiagServices::QIVA_ERROR_BUSY::23".
            EXPECT_EQ(std::string(application_error.what()),
                      set.name + "::" + found->second + "::" + std::to_string(code));
            ac::com::cpp_binding::Payload payload;
            // A fresh payload that is still empty after serializing shows the error carries no
            // data beyond its code and text.
            application_error.serialize_data(payload);
            EXPECT_TRUE(payload.empty());
        } catch (const std::logic_error& logic_error) {
            // found is not dereferenced here, so EXPECT suffices and the remaining codes are still
            // checked; e.g. code 20 in DiagServices must give "unsupported qiva error: 20".
            EXPECT_EQ(found, set.classes.end()) << logic_error.what();
            EXPECT_EQ(std::string(logic_error.what()),
                      "unsupported qiva error: " + std::to_string(code));
        }
    }
}

// The same code can differ per interface: 20 is QIVA_ERROR_INVALID_TYPEID in TypeIdAccess but
// unsupported in DiagServices and ApplServices, and 25 has a class only in ApplServices; codes 1,
// 21, 23, 50 and 51 appear in all three.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, Error_set,
    ::testing::Values(Error_set_case{"DiagServices",
                                     &DiagServices::Errors::make,
                                     {{1, "QIVA_ERROR_GENERAL"},
                                      {21, "QIVA_ERROR_TYPEID_NOT_SUPPORTED"},
                                      {23, "QIVA_ERROR_BUSY"},
                                      {24, "QIVA_ERROR_PRECONDITION_NOT_MET"},
                                      {28, "QIVA_ERROR_NVM_WRITE_FAILED"},
                                      {29, "QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED"},
                                      {30, "QIVA_ERROR_DLC_INVALID_MAC"},
                                      {31, "QIVA_ERROR_DLC_MALFORMATTED"},
                                      {32, "QIVA_ERROR_DLC_DEPRECATED"},
                                      {33, "QIVA_ERROR_DLC_VERIFICATION_MISMATCH"},
                                      {34, "QIVA_ERROR_DLC_UNSUPPORTED_VERSION"},
                                      {35, "QIVA_ERROR_DLC_KEYGENUS_NOT_DERIVABLE"},
                                      {36, "QIVA_ERROR_DLC_MISSING_KEY"},
                                      {40, "QIVA_ERROR_CONFIG_NVM_RAM_BUFFER_SIZE_TOO_SMALL"},
                                      {41, "QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL"},
                                      {42, "QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED"},
                                      {50, "QIVA_ERROR_CRYPTO_E_BUSY"},
                                      {51, "QIVA_ERROR_CRYPTO_E_QUEUE_FULL"},
                                      {53, "QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL"},
                                      {54, "QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH"}}},
                      Error_set_case{"TypeIdAccess",
                                     &TypeIdAccess::Errors::make,
                                     {{1, "QIVA_ERROR_GENERAL"},
                                      {20, "QIVA_ERROR_INVALID_TYPEID"},
                                      {21, "QIVA_ERROR_TYPEID_NOT_SUPPORTED"},
                                      {22, "QIVA_ERROR_CORRUPTED_KEY_DATA"},
                                      {23, "QIVA_ERROR_BUSY"},
                                      {27, "QIVA_ERROR_UNEXPECTED_GENUS"},
                                      {50, "QIVA_ERROR_CRYPTO_E_BUSY"},
                                      {51, "QIVA_ERROR_CRYPTO_E_QUEUE_FULL"}}},
                      Error_set_case{"ApplServices",
                                     &ApplServices::Errors::make,
                                     {{1, "QIVA_ERROR_GENERAL"},
                                      {21, "QIVA_ERROR_TYPEID_NOT_SUPPORTED"},
                                      {23, "QIVA_ERROR_BUSY"},
                                      {25, "QIVA_ERROR_SMALL_BUFFER"},
                                      {33, "QIVA_ERROR_DLC_VERIFICATION_MISMATCH"},
                                      {50, "QIVA_ERROR_CRYPTO_E_BUSY"},
                                      {51, "QIVA_ERROR_CRYPTO_E_QUEUE_FULL"},
                                      {53, "QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL"},
                                      {54, "QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH"}}}),
    qiva::testing::Case_name());

// Marks rows whose result has no class in the interface. 255 is in none of the three class tables
// above, so it cannot clash with a code that a real error reply carries.
constexpr std::uint8_t kNoReply = 0xFF;

// One call through the in-process transport: the service and method, the request payload, the
// result the core is scripted to return, and what the caller and the log should then see.
struct Result_case {
    std::string name;
    const char* service_id;
    std::uint16_t method_id;
    // The encoded arguments of the method; rows for methods called without arguments pass an empty
    // payload.
    Bytes request;
    // Holds values above 255: DiagKeepsLowEightBits scripts 0x100 + 31 = 287, which must reach
    // both the caller and the log as 31, so only the low eight bits count.
    Qiva_result core_result;
    std::uint8_t reply_code;  // kNoReply: the caller must get nothing
    // The expected text of the first DFLT line written for the call, in the form "<impl>::<method>
    // = <code>".
    std::string log_line;
    std::string error_text;  // as traced with the error reply; empty for none
};

// core_ and capture_, used below, come from Fake_core_services; the parameter interface adds the
// row.
class Result_reply : public Fake_core_services,
                     public ::testing::WithParamInterface<Result_case> {};

TEST_P(Result_reply, CodeReachesTheCallerAsItsErrorOrNotAtAll) {
    const Result_case& row = GetParam();
    // Only one result is scripted; in the no-reply branch the second call is still expected to
    // return code 0.
    core_.script({row.core_result});
    Service_client client(row.service_id);

    // Sent asynchronously so the future can be inspected afterwards for whether any reply was ever
    // set.
    eb::com::Future<Method_reply> first = client.call_async(row.method_id, row.request);
    if (row.reply_code == kNoReply) {
        // Calls of a service run one at a time in arrival order: once a second call is
        // answered, the first has been handled completely.
        EXPECT_EQ(client.call(row.method_id, row.request).return_code, 0);
        // The reply path is dropped unused: the in-process client sees a broken promise.
        ASSERT_TRUE(first.is_ready());
        // get() throws std::future_error here only because no reply was set; a reply with any code
        // would return normally and fail this check.
        EXPECT_THROW(first.get(), std::future_error) << "a reply was sent";
        // Both the unanswered call and the follow-up call reached the core.
        EXPECT_EQ(core_.calls.load(), 2);
    } else {
        // The reply must arrive within kReplyTimeout, five seconds, and carry the row's code as
        // its return code with an empty payload.
        ASSERT_TRUE(first.wait_for(kReplyTimeout));
        const Method_reply reply = first.get();
        EXPECT_EQ(reply.return_code, row.reply_code);
        EXPECT_TRUE(reply.payload.empty());
        // Only this one call reached the core.
        EXPECT_EQ(core_.calls.load(), 1);
        // The traced text appears in quotes after "Exception: ", e.g. "\"Exception:
        // DiagServices::QIVA_ERROR_BUSY::23\"" for DiagBusy, in the same format Error_set checks
        // for what().
        EXPECT_TRUE(capture_.contains("\"Exception: " + row.error_text + "\""));
    }
    const std::vector<std::string> lines = capture_.texts("DFLT");
    // One line per call, written also when the call fails.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(core_.calls.load()));
    // Only the first line is compared: in the no-reply branch the follow-up call also logs, but
    // its line is only counted.
    EXPECT_EQ(lines.front(), row.log_line);
}

// Sixteen value-initialised bytes, the argument CheckVerificationHash receives in the DiagMismatch
// row.
const std::array<std::uint8_t, 16> kHash{};
// One encoded std::uint16_t argument shared by every TypeIdAccess row; those rows differ in method
// and scripted result, not in the request.
const Bytes kTypeId = request(std::uint16_t{0x0203});

// Each unanswered row scripts a code that its interface's table in Error_set lacks (25 and 20 for
// DiagServices; 25, 24 and 53 for TypeIdAccess; 20 for ApplServices), while each answered row uses
// a code that table lists.
INSTANTIATE_TEST_SUITE_P(
    Codes, Result_reply,
    ::testing::Values(Result_case{"DiagBusy",
                                  DiagServices::service_id,
                                  DiagServices::GetStatus::method_id,
                                  {},
                                  23,
                                  23,
                                  "DiagServices_impl::GetStatus = 23",
                                  "DiagServices::QIVA_ERROR_BUSY::23"},
                      Result_case{"DiagKeepsLowEightBits", DiagServices::service_id,
                                  DiagServices::HandleDlc::method_id, request(Bytes{1, 2, 3}),
                                  0x100 + 31, 31, "DiagServices_impl::HandleDlc = 31",
                                  "DiagServices::QIVA_ERROR_DLC_MALFORMATTED::31"},
                      Result_case{"DiagMismatch", DiagServices::service_id,
                                  DiagServices::CheckVerificationHash::method_id, request(kHash),
                                  33, 33, "DiagServices_impl::CheckVerificationHash = 33",
                                  "DiagServices::QIVA_ERROR_DLC_VERIFICATION_MISMATCH::33"},
                      Result_case{"DiagSmallBufferUnanswered",
                                  DiagServices::service_id,
                                  DiagServices::GetKeyList::method_id,
                                  {},
                                  25,
                                  kNoReply,
                                  "DiagServices_impl::GetKeyList = 25",
                                  ""},
                      Result_case{"DiagInvalidTypeIdUnanswered",
                                  DiagServices::service_id,
                                  DiagServices::GetPssHash::method_id,
                                  {},
                                  20,
                                  kNoReply,
                                  "DiagServices_impl::GetPssHash = 20",
                                  ""},
                      Result_case{"TypeIdInvalid", TypeIdAccess::service_id,
                                  TypeIdAccess::GetKey::method_id, kTypeId, 20, 20,
                                  "Typeidaccess_impl::GetKey = 20",
                                  "TypeIdAccess::QIVA_ERROR_INVALID_TYPEID::20"},
                      Result_case{"TypeIdUnexpectedGenus", TypeIdAccess::service_id,
                                  TypeIdAccess::GetData::method_id, kTypeId, 27, 27,
                                  "Typeidaccess_impl::GetData = 27",
                                  "TypeIdAccess::QIVA_ERROR_UNEXPECTED_GENUS::27"},
                      Result_case{"TypeIdCorrupted", TypeIdAccess::service_id,
                                  TypeIdAccess::IsTypeIdReady::method_id, kTypeId, 22, 22,
                                  "Typeidaccess_impl::IsTypeIdReady = 22",
                                  "TypeIdAccess::QIVA_ERROR_CORRUPTED_KEY_DATA::22"},
                      Result_case{"TypeIdSmallBufferUnanswered", TypeIdAccess::service_id,
                                  TypeIdAccess::GetKey::method_id, kTypeId, 25, kNoReply,
                                  "Typeidaccess_impl::GetKey = 25", ""},
                      Result_case{"TypeIdPreconditionUnanswered", TypeIdAccess::service_id,
                                  TypeIdAccess::GetMetaData::method_id, kTypeId, 24, kNoReply,
                                  "Typeidaccess_impl::GetMetaData = 24", ""},
                      Result_case{"TypeIdKeyWriteUnanswered", TypeIdAccess::service_id,
                                  TypeIdAccess::GetCertificate::method_id, kTypeId, 53, kNoReply,
                                  "Typeidaccess_impl::GetCertificate = 53", ""},
                      Result_case{"ApplSmallBuffer",
                                  ApplServices::service_id,
                                  ApplServices::GetVerificationHash::method_id,
                                  {},
                                  25,
                                  25,
                                  "ApplServices_impl::GetVerificationHash = 25",
                                  "ApplServices::QIVA_ERROR_SMALL_BUFFER::25"},
                      Result_case{"ApplMismatch",
                                  ApplServices::service_id,
                                  ApplServices::GetVerificationHash::method_id,
                                  {},
                                  33,
                                  33,
                                  "ApplServices_impl::GetVerificationHash = 33",
                                  "ApplServices::QIVA_ERROR_DLC_VERIFICATION_MISMATCH::33"},
                      Result_case{"ApplInvalidTypeIdUnanswered",
                                  ApplServices::service_id,
                                  ApplServices::GetVerificationHash::method_id,
                                  {},
                                  20,
                                  kNoReply,
                                  "ApplServices_impl::GetVerificationHash = 20",
                                  ""}),
    qiva::testing::Case_name());

}  // namespace
}  // namespace qiva::interfaces::testing
