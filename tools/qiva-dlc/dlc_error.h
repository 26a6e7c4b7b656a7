// The one exception the container tool throws for bad input; its text is the one-line error
// the command line prints.
#pragma once

#include <stdexcept>
#include <string>

namespace qiva::dlc {

class Dlc_error : public std::runtime_error {
public:
    explicit Dlc_error(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace qiva::dlc
