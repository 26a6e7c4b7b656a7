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

// A remote instance refused a request for a reason of its transport (a protocol or interface
// version it does not speak, a message it could not parse, ...).
class Remote_call_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ac::com
