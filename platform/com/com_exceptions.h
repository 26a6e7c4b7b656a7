// Exceptions raised by the communication runtime itself.
#pragma once

#include <stdexcept>
#include <string>

namespace ac::com {

// A port or runtime object was given an argument it cannot work with.
class Invalid_argument_exception : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A call or request went to a service instance that is not offered.
class Service_not_available_exception : public std::logic_error {
public:
    Service_not_available_exception() : std::logic_error("Service not available exception") {}
};

// A request named a method the offered instance does not dispatch.
class Method_not_available_exception : public std::runtime_error {
public:
    Method_not_available_exception() : std::runtime_error("Method not available exception") {}
};

}  // namespace ac::com
