// Names of what a negative answer carries: an interface's application error, rebuilt from its
// code and data with the interface's own error classes, and the core result byte of routine
// results and data-identifier reads, named after the interfaces' error classes of that code.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "binding/application_error_exception.h"
#include "platform/com/payload.h"
#include "tools/qiva-tester/value_json.h"

namespace qiva::tester {

// "error": {"name", "code"[, "data"]}. The code is null for failures that have none.
struct Error_info {
    std::string name;
    std::optional<std::int32_t> code;
    Json data;  // null when the error carries none
};

// Turns a reply's return code and payload into the error it stands for.
using Error_describer = Error_info (*)(std::uint8_t return_code,
                                       const ac::com::cpp_binding::Payload& payload);

// The class part of an error text "<interface>::<class>::<code>"; the whole text otherwise.
std::string error_class_name(const std::string& text);

// The name of an application error held by `error`, or nothing when it holds something else.
std::optional<std::string> application_error_name(const std::exception_ptr& error);

// "QIVA_OK" for 0, else the error class of that code in the three application interfaces,
// else "unknown".
std::string core_result_name(std::uint8_t result);

inline constexpr const char* unknown_error_name = "unknown";

// Interfaces with an Errors table (Error_table of classes without data).
template <typename Interface>
Error_info table_error(std::uint8_t code, const ac::com::cpp_binding::Payload& /*payload*/) {
    const auto name = application_error_name(Interface::Errors::make(code));
    return {name.value_or(unknown_error_name), code, nullptr};
}

// Routine interfaces: their one error, UDSServiceFailed, with its two negative-response bytes.
template <typename Interface>
Error_info routine_error(std::uint8_t code, const ac::com::cpp_binding::Payload& payload) {
    using Failed = typename Interface::UDSServiceFailed;
    if (code != Failed::code) {
        return {unknown_error_name, code, nullptr};
    }
    try {
        const Failed error(payload);
        return {error_class_name(error.what()), code, to_json_value(error.data())};
    } catch (const std::exception&) {
        // Data shorter than the class declares: name it, show no data.
        return {error_class_name(Failed::text()), code, nullptr};
    }
}

// Interfaces that declare no application error.
Error_info undeclared_error(std::uint8_t code, const ac::com::cpp_binding::Payload& payload);

}  // namespace qiva::tester
