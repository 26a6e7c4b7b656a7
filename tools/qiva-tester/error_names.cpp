/*
 * Names errors by rebuilding them. application_error_name rethrows an exception_ptr and, for an
 * Application_error_exception, cuts the class out of its text with error_class_name.
 * core_result_name tries each application interface's Errors::make in turn.
 */
#include "tools/qiva-tester/error_names.h"

#include "interfaces/applservices/applservices.h"
#include "interfaces/diagservices/diagservices.h"
#include "interfaces/typeidaccess/typeidaccess.h"

namespace qiva::tester {

std::string error_class_name(const std::string& text) {
    const std::size_t last = text.rfind("::");
    // Text with no "::", or whose last "::" is at its start, comes back whole.
    if (last == std::string::npos || last == 0) {
        return text;
    }
    // "A::B::7" gives "B"; "B::7" has no earlier "::", so begin is 0 and it also gives "B".
    const std::size_t before = text.rfind("::", last - 1);
    const std::size_t begin = before == std::string::npos ? 0 : before + 2;
    return text.substr(begin, last - begin);
}

std::optional<std::string> application_error_name(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ac::com::cpp_binding::Application_error_exception& application_error) {
        return error_class_name(application_error.what());
    } catch (...) {
        return std::nullopt;
    }
}

std::string core_result_name(std::uint8_t result) {
    if (result == 0) {
        return "QIVA_OK";
    }
    // The interfaces are tried in this order, and the first whose table gives an application error
    // for the code names it.
    for (const auto& make : {&interfaces::diagservices::DiagServices::Errors::make,
                             &interfaces::typeidaccess::TypeIdAccess::Errors::make,
                             &interfaces::applservices::ApplServices::Errors::make}) {
        if (auto name = application_error_name(make(result))) {
            return *name;
        }
    }
    return unknown_error_name;
}

Error_info undeclared_error(std::uint8_t code, const ac::com::cpp_binding::Payload& /*payload*/) {
    return {unknown_error_name, code, nullptr};
}

}  // namespace qiva::tester
