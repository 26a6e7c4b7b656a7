// Application errors of the service interfaces: each interface publishes a subset of the
// core's result codes as error classes without data, and maps a core result to one of them.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "binding/application_error_exception.h"

namespace qiva::interfaces {

// Base of the interfaces' error classes: a fixed code and the text
// "<interface>::<class>::<code>"; the reply payload is empty.
template <std::int32_t Code>
class Qiva_error : public ac::com::cpp_binding::Basic_application_error<> {
public:
    static constexpr std::int32_t code = Code;

protected:
    explicit Qiva_error(const char* text) : Basic_application_error(Code, text) {}
};

// A code the interface cannot express. It is not an application error, so the skeleton sends
// no reply for the call that produced it.
std::exception_ptr unsupported_qiva_error(std::uint8_t code);

// Result code -> error of one interface, built from the interface's list of error classes.
template <typename... Errors>
class Error_table {
public:
    // The error for a nonzero result code: a new instance of the class with that code, or the
    // unsupported-code logic error.
    static std::exception_ptr make(std::uint8_t code) {
        for (const Entry& entry : entries) {
            if (entry.code == code) {
                return entry.make();
            }
        }
        return unsupported_qiva_error(code);
    }

private:
    struct Entry {
        std::int32_t code;
        std::exception_ptr (*make)();
    };
    template <typename Error>
    static std::exception_ptr make_one() {
        return std::make_exception_ptr(Error());
    }
    static constexpr std::array<Entry, sizeof...(Errors)> entries{
        {{Errors::code, &make_one<Errors>}...}};
};

}  // namespace qiva::interfaces
