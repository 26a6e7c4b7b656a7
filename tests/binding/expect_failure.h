// Table rows for "this action must fail with exactly this exception type and message".
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace qiva::test {

// Standard exception family that a Failure_case action must throw.
enum class Failure_kind { out_of_range, overflow_error, invalid_argument, runtime_error };

// name labels failure messages, and message must equal what() exactly.
struct Failure_case {
    std::string name;
    std::function<void()> action;
    Failure_kind kind;
    std::string message;
};

// Matches by dynamic_cast, so a derived type also matches its base kind. runtime_error excludes
// overflow_error, which derives from it, so the two kinds stay distinct. range_error and
// underflow_error still count as runtime_error.
inline bool is_kind(const std::exception& error, Failure_kind kind) {
    switch (kind) {
        case Failure_kind::out_of_range:
            return dynamic_cast<const std::out_of_range*>(&error) != nullptr;
        case Failure_kind::overflow_error:
            return dynamic_cast<const std::overflow_error*>(&error) != nullptr;
        case Failure_kind::invalid_argument:
            return dynamic_cast<const std::invalid_argument*>(&error) != nullptr;
        case Failure_kind::runtime_error:
            return dynamic_cast<const std::runtime_error*>(&error) != nullptr &&
                   dynamic_cast<const std::overflow_error*>(&error) == nullptr;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

// Fails if the action returns normally, and checks any thrown std::exception for both kind and
// exact message. An exception not derived from std::exception propagates out of this function.
inline void expect_failure(const Failure_case& row) {
    try {
        row.action();
        ADD_FAILURE() << row.name << ": no exception";
    } catch (const std::exception& error) {
        EXPECT_TRUE(is_kind(error, row.kind)) << row.name << ": wrong type, " << error.what();
        EXPECT_EQ(error.what(), row.message) << row.name;
    }
}

}  // namespace qiva::test
