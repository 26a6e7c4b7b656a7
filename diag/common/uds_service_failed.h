// The application error every routine interface declares as its nested UDSServiceFailed.
// Each interface gets its own type; its text is the interface's short name followed by
// "::UDSServiceFailed::2".
#pragma once

#include <cstdint>
#include <string>

#include "binding/application_error_exception.h"
#include "diag/common/uds_negative_response.h"

namespace zet::services::diag {

template <typename Interface>
class Uds_service_failed final
    : public ac::com::cpp_binding::Basic_application_error<Uds_negative_response> {
public:
    static constexpr std::int32_t code = 2;

    explicit Uds_service_failed(Uds_negative_response data)
        : Basic_application_error(code, text(), data) {}
    // Reads the two bytes back from an error reply; a shorter payload throws
    // std::out_of_range.
    explicit Uds_service_failed(const ac::com::cpp_binding::Payload& payload)
        : Basic_application_error(code, text(), payload) {}

    static std::string text() {
        return std::string(Interface::short_name) + "::UDSServiceFailed::" + std::to_string(code);
    }
};

}  // namespace zet::services::diag
