// Names parameterised test cases after the `name` member of their case struct.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qiva::testing {

struct Case_name {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
        return std::string(param_info.param.name);
    }
};

}  // namespace qiva::testing
