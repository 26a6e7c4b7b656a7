/*
 * Checks the logging front end through a Log_capture that collects the texts each context emits. A
 * LogStream joins every streamed value with no separators and prints an 8-bit integer as a number.
 * A logger's level decides which message levels get through. The communication logger is a context
 * of its own, and initialising the application's logging at debug does not raise its level.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/log/com_logger.h"
#include "platform/log/log_capture.h"
#include "platform/log/logging.h"
#include "tests/support/case_name.h"

namespace {

using ara::log::LogLevel;

TEST(LogStream, PrintsEveryPieceAsWrittenWithoutSeparators) {
    ara::log::Log_capture capture;
    ara::log::Logger& logger = ara::log::CreateLogger("TST1", "test", LogLevel::kDebug);
    const std::uint8_t byte_value = 65;  // would print "A" if streamed as a character
    // The chain covers a uint8_t, an unsigned value above INT32_MAX, the largest 64-bit unsigned
    // long, a negative long and a std::string, and the statement must leave exactly one text in
    // the capture.
    ara::log::LogStream(LogLevel::kInfo, logger)
        << "res=" << byte_value << "," << 4000000000u << "," << 18446744073709551615ul << ","
        << -42l << "," << std::string("s");
    ASSERT_EQ(capture.texts("TST1").size(), 1u);
    EXPECT_EQ(capture.texts("TST1")[0], "res=65,4000000000,18446744073709551615,-42,s");
}

struct Level_case {
    const char* name;
    LogLevel logger_level;
    LogLevel message_level;
    bool emitted;
};

class LogLevelGuard : public ::testing::TestWithParam<Level_case> {};

// Both the answer of IsLogEnabled and the text actually captured must agree with the row's
// expectation, so a logger that reports one thing and emits another fails.
TEST_P(LogLevelGuard, EmitsOnlyEnabledLevels) {
    const Level_case& c = GetParam();
    ara::log::Log_capture capture;
    ara::log::Logger& logger = ara::log::CreateLogger(c.name, "test", c.logger_level);
    EXPECT_EQ(logger.IsLogEnabled(c.message_level), c.emitted);
    ara::log::LogStream(c.message_level, logger) << "text";
    EXPECT_EQ(capture.texts(c.name).size(), c.emitted ? 1u : 0u);
}

// L4 shows a debug message dropped by an info logger, L5 shows a logger at kOff dropping even
// fatal messages, and L6 shows a message at kOff never being emitted, even by a verbose logger.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogLevelGuard,
    ::testing::Values(Level_case{"L1", LogLevel::kWarn, LogLevel::kWarn, true},
                      Level_case{"L2", LogLevel::kWarn, LogLevel::kInfo, false},
                      Level_case{"L3", LogLevel::kDebug, LogLevel::kDebug, true},
                      Level_case{"L4", LogLevel::kInfo, LogLevel::kDebug, false},
                      Level_case{"L5", LogLevel::kOff, LogLevel::kFatal, false},
                      Level_case{"L6", LogLevel::kVerbose, LogLevel::kOff, false}),
    qiva::testing::Case_name());

TEST(ComLogger, IsAContextOfItsOwnWithItsOwnLevel) {
    ara::log::Logger& com = ac::com::cpp_binding::logger();
    EXPECT_EQ(com.context_id(), "COM");
    EXPECT_EQ(&com, &ara::com::logger());
    // InitLogging sets the default logger to debug, while the COM context keeps its own level,
    // which is below debug here.
    ara::log::InitLogging("QIVA", "qiva daemon", LogLevel::kDebug, ara::log::LogMode::kRemote, "");
    // The application's debug level does not switch trace incidents on.
    EXPECT_TRUE(ara::log::DefaultLogger().IsLogEnabled(LogLevel::kDebug));
    EXPECT_FALSE(com.IsLogEnabled(LogLevel::kDebug));
}

}  // namespace
