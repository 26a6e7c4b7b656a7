/*
 * Checks the JSON trace records of the binding. It covers how trace::Trace_data numbers and orders
 * the values it collects, how trace::emit decides whether to build a document, and which lines a
 * skeleton writes to the COM log context while it serves method 2. Trace_data keeps values in add
 * order, document wraps them under an incident record, and render turns the result into one
 * compact line. The skeleton tests run an in-process runtime, capture every log record, offer a
 * Test_routine_impl and call it through a Service_consumer. They then compare the captured COM
 * texts with whole expected documents.
 */
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binding/trace_incident.h"
#include "platform/com/service_consumer.h"
#include "platform/log/log_capture.h"
#include "tests/binding/test_skeleton.h"

namespace {

using namespace std::chrono_literals;
using ara::log::LogLevel;
using qiva::test::Com_log_level;
using qiva::test::Meta_info;
using qiva::test::Method_call_processing_mode;
using qiva::test::Start_output;
using qiva::test::Test_routine_impl;
using qiva::test::Test_routine_interface;
namespace trace = ac::com::cpp_binding::trace;

// Service and instance id fields that every skeleton incident carries after its "1_id". The
// skeleton tests splice this fragment into their expected lines, so a change to the service name
// or instance must be made here once.
const std::string ids =
    R"("2_service_id":{"1_id":"Service_id","string":"qiva::test::RoutineService_Test"},"3_instance_id":{"1_id":"Instance_id","2_string":"1"})";

// Ten one-byte fields, so the numbered keys reach two digits and the key order can be checked.
struct Ten_bytes {
    std::uint8_t b1, b2, b3, b4, b5, b6, b7, b8, b9, b10;
    // The member-pointer tuple lets the trace serializer walk the fields in declaration order;
    // each field becomes a key of the form "N_uint8", with N counting from 1.
    static constexpr auto members() {
        return std::make_tuple(&Ten_bytes::b1, &Ten_bytes::b2, &Ten_bytes::b3, &Ten_bytes::b4,
                               &Ten_bytes::b5, &Ten_bytes::b6, &Ten_bytes::b7, &Ten_bytes::b8,
                               &Ten_bytes::b9, &Ten_bytes::b10);
    }
};

// Each added value is keyed by its 1-based position and its kind. Keys sort bytewise, so
// "10_uint8" comes before "1_uint8": '0' is 0x30, which is below '_' at 0x5F. The dump has no
// whitespace, and "ä" is written as raw UTF-8 rather than as an escape.
TEST(TraceDocument, KeysAreSortedBytewiseAndTheDumpIsCompact) {
    trace::Trace_data data;
    data.add(Ten_bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    data.add(std::string("ä"));
    data.add(std::vector<std::uint8_t>{1, 2});
    EXPECT_EQ(
        trace::render(trace::document(trace::record("Kind"), data.take())),
        R"({"1_incident":{"1_id":"Kind"},"2_data":{"1_generated_type":{"10_uint8":10,"1_uint8":1,"2_uint8":2,"3_uint8":3,"4_uint8":4,"5_uint8":5,"6_uint8":6,"7_uint8":7,"8_uint8":8,"9_uint8":9},"2_string":"ä","3_vector":[1,2]}})");
}

// A string that is not valid UTF-8 makes the JSON dump throw. render then returns the exception
// text in place of the document, so the failure still shows up in the log.
TEST(TraceDocument, InvalidUtf8IsWrittenAsTheLibraryMessage) {
    trace::Trace_data data;
    data.add(std::string("\xFF"));
    EXPECT_EQ(trace::render(trace::document(trace::record("Kind"), data.take())),
              "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF");
}

// Test logger that replaces the level check with a fixed answer and keeps every write in memory
// instead of passing it on.
class Counting_logger final : public trace::Trace_logger {
public:
    Counting_logger(ara::log::Logger& logger, bool enabled)
        : Trace_logger(logger), enabled_(enabled) {}
    // The answer ignores the level, so a single instance is either fully on or fully off.
    bool is_enabled(LogLevel /*level*/) const override { return enabled_; }
    void write(const std::string& text, LogLevel level) const override {
        written.push_back(text);
        levels.push_back(level);
    }
    // These are mutable because write is const in the base interface; entries are appended in call
    // order.
    mutable std::vector<std::string> written;
    mutable std::vector<LogLevel> levels;

private:
    bool enabled_;
};

// emit asks is_enabled before it calls the builder, so a disabled level costs no document
// construction. When the builder throws, emit still writes exactly one line at the requested
// level, and that line is empty.
TEST(TraceEmit, NothingIsBuiltBelowTheLevelAndAFailingBuildWritesEmptyText) {
    int builds = 0;
    const Counting_logger disabled(ac::com::cpp_binding::logger(), false);
    trace::emit(disabled, LogLevel::kVerbose, [&] {
        ++builds;
        return trace::document(trace::record("Kind"));
    });
    EXPECT_EQ(builds, 0);
    EXPECT_TRUE(disabled.written.empty());

    const Counting_logger enabled(ac::com::cpp_binding::logger(), true);
    trace::emit(enabled, LogLevel::kDebug,
                [&]() -> nlohmann::json { throw std::runtime_error("cannot build"); });
    EXPECT_EQ(enabled.written, std::vector<std::string>{""});
    EXPECT_EQ(enabled.levels, std::vector<LogLevel>{LogLevel::kDebug});
}

// Fixture for the skeleton tests. runtime_ is declared first, so the runtime exists before the
// capture starts and outlives it.
class Skeleton_trace : public testing::Test {
protected:
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    ara::log::Log_capture capture_;

    // Only records logged under the "COM" context, in the order they were written.
    std::vector<std::string> com_lines() const { return capture_.texts("COM"); }

    // Offers the service and then sends the raw payload as method 2 from a fresh consumer of
    // instance "1". It allows the reply five seconds; if the wait fails, the test failure is
    // recorded and get is still called.
    ac::com::Method_reply call(Test_routine_impl& service, ac::com::cpp_binding::Payload request) {
        service.OfferService();
        ac::com::Service_consumer client(Test_routine_interface::service_id, "1");
        auto reply = client.call(2, std::move(request));
        EXPECT_TRUE(reply.wait_for(5s));
        return reply.get();
    }
};

// At verbose level there are four lines. The request line holds the decoded arguments as an
// untyped array, in parameter order. The response line holds the encoded output fields as numbered
// uint8 values. This first call gets method call id 1.
TEST_F(Skeleton_trace, VerboseShowsDecodedArgumentsAndTheEncodedOutput) {
    Com_log_level level(LogLevel::kVerbose);
    Test_routine_impl service("1", Method_call_processing_mode::sequential);
    call(service, qiva::test::start_request({{"k", "v"}}, 0, {1, 2, 3}));
    EXPECT_THAT(
        com_lines(),
        testing::ElementsAre(
            R"({"1_incident":{"1_id":"Service_skeleton_constructed",)" + ids +
                R"(,"4_struct4bytes":"1","5_utf8simple":"1"}})",
            R"({"1_incident":{"1_id":"Offer_service",)" + ids + "}}",
            R"({"1_incident":{"1_id":"Method_call_request_process",)" + ids +
                R"(,"4_method_id":2,"5_method_call_id":1},"2_data":{"1_undefined_type":[{"k":"v"},0,[1,2,3]]}})",
            R"({"1_incident":{"1_id":"Method_call_response_tx",)" + ids +
                R"(,"4_method_id":2,"5_method_call_id":1,"6_error_code":0},"2_data":{"1_generated_type":{"1_uint8":36,"2_uint8":0}}})"));
}

// At debug level the request-process line is dropped, so the reply is the third of three lines,
// after construction and offer.
TEST_F(Skeleton_trace, DebugWithoutVerboseWritesOnlyTheReply) {
    Com_log_level level(LogLevel::kDebug);
    Test_routine_impl service("1", Method_call_processing_mode::sequential);
    call(service, qiva::test::start_request({}, 0, {}));
    const auto lines = com_lines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_THAT(lines[2],
                testing::StartsWith(R"({"1_incident":{"1_id":"Method_call_response_tx")"));
}

// The handler returns an exceptional future. The response then carries error code 2, and its data
// names the exception type instead of holding encoded output.
TEST_F(Skeleton_trace, ApplicationErrorReplyNamesTheException) {
    Com_log_level level(LogLevel::kDebug);
    Test_routine_impl service("1", Method_call_processing_mode::sequential);
    service.on_start = [](const Meta_info&, std::uint8_t, const std::vector<std::uint8_t>&) {
        return eb::com::make_exceptional_future<Start_output>(
            std::make_exception_ptr(qiva::test::UDSServiceFailed({0x00, 0x13})));
    };
    call(service, qiva::test::start_request({}, 0, {}));
    EXPECT_EQ(
        com_lines().back(),
        R"({"1_incident":{"1_id":"Method_call_response_tx",)" + ids +
            R"(,"4_method_id":2,"5_method_call_id":1,"6_error_code":2},"2_data":{"1_string":"Exception: UDSServiceFailed"}})");
}

// Two request failures are traced. First, a five-byte payload that cannot be deserialized gives a
// request-process line with the reader's message. Second, a well-formed request whose handler
// throws gives a request-exception line and then a request-process line with the thrown message.
// Both request-process lines carry call id 1.
TEST_F(Skeleton_trace, FailedRequestsCarryTheirExceptionMessage) {
    Com_log_level level(LogLevel::kVerbose);
    Test_routine_impl service("1", Method_call_processing_mode::sequential);
    service.on_start = [](const Meta_info&, std::uint8_t,
                          const std::vector<std::uint8_t>&) -> eb::com::Future<Start_output> {
        throw std::runtime_error("core failure");
    };
    call(service, {0, 0, 0, 0, 0});  // the container's length field is missing
    ac::com::Service_consumer client(Test_routine_interface::service_id, "1");
    // A second consumer sends a valid request, so the failure now comes from the handler instead
    // of from decoding.
    auto reply = client.call(2, qiva::test::start_request({}, 0, {}));
    ASSERT_TRUE(reply.wait_for(5s));
    EXPECT_EQ(reply.get().return_code, 0x80);

    const auto lines = com_lines();
    // Construction and offer come first. Index 3 sits between the two failures and is not checked
    // here.
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(
        lines[2],
        R"({"1_incident":{"1_id":"Method_call_request_process",)" + ids +
            R"(,"4_method_id":2,"5_method_call_id":1},"2_data":{"1_string":"Read beyond the end of the data buffer"}})");
    EXPECT_EQ(lines[4], R"({"1_incident":{"1_id":"Method_call_request_exception",)" + ids +
                            R"(,"4_method_id":2}})");
    EXPECT_EQ(
        lines[5],
        R"({"1_incident":{"1_id":"Method_call_request_process",)" + ids +
            R"(,"4_method_id":2,"5_method_call_id":1},"2_data":{"1_string":"core failure"}})");
}

// A failed instantiation has no service id, so the instance id moves up to key "2_instance_id".
// The record is written once, at fatal level.
TEST(InstantiationError, IsFatalOnTheComLoggerWithTheMessage) {
    ara::log::Log_capture capture;
    trace::service_instantiation_error("1", "bad instance");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, LogLevel::kFatal);
    EXPECT_EQ(
        records[0].text,
        R"({"1_incident":{"1_id":"Service_instantiation_error","2_instance_id":{"1_id":"Instance_id","2_string":"1"}},"2_data":{"1_string":"bad instance"}})");
}

}  // namespace
