// Bad usage of the tester: what() is the one line shown after "qiva-tester: ".
#pragma once

#include <stdexcept>

namespace qiva::tester {

class Usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace qiva::tester
