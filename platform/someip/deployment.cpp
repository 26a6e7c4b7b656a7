/*
 * Builds the system's table of SOME/IP service deployments and answers lookups on it: by service
 * id string, by SOME/IP service id, and between instance id strings and instance numbers. Lookups
 * scan the vector in order, and add keeps both keys unique, so each lookup finds at most one row.
 */
#include "platform/someip/deployment.h"

#include <charconv>

#include "platform/com/com_exceptions.h"

namespace qiva::someip {

Deployment Deployment::standard() {
    Deployment table;
    // This is the instance list shared by every single-instance service: the id string "1" as
    // instance number 1.
    const std::vector<std::pair<std::string, std::uint16_t>> one{{"1", 1}};
    const struct {
        const char* service_id;
        std::uint16_t someip_service;
    } single_instance[] = {
        {"qiva::interfaces::typeidaccess::TypeIdAccess", 0x4301},
        {"qiva::interfaces::applservices::ApplServices", 0x4302},
        {"qiva::interfaces::diagservices::DiagServices", 0x4303},
        {"zet::services::diag::d_2c55::DataIdentifier_QivaQivavin", 0x4355},
        {"zet::services::diag::d_2c56::DataIdentifier_QivaTrainingCounter", 0x4356},
        {"zet::services::diag::d_2c57::DataIdentifier_QivaMissingKeyHistory", 0x4357},
        {"zet::services::diag::d_2c60::DataIdentifier_QivaKeyList", 0x4360},
        {"zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer", 0x430A},
        {"zet::services::diag::r_c00b::RoutineService_QivaCheckVerificationHash", 0x430B},
        {"zet::services::diag::r_c00c::RoutineService_QivaGetIdentityHash", 0x430C},
        {"zet::services::diag::r_c00d::RoutineService_QivaGetPssHash", 0x430D},
        {"zet::services::diag::r_c00f::RoutineService_QivaGetState", 0x430F},
        {"zet::services::diag::r_0648::RoutineService_QivaDebug", 0x4348},
    };
    for (const auto& entry : single_instance) {
        table.add({entry.service_id, entry.someip_service, one});
    }
    table.add({"ac::dm::dem::DiagnosticMonitor",
               0x4400,
               {{"8466689", 1}, {"8466690", 2}, {"8466691", 3}, {"8466692", 4}}});
    table.add({"ac::dm::dem::OperationCycle", 0x4401, {{"0", 1}}});
    // The immobilizer's instance is the vehicle's; the simulator offers "1".
    table.add({"zet::services::immobilizer::Immobilizer", 0x4402, {{"1", 1}, {"*", any_instance}}});
    return table;
}

Deployment& Deployment::add(Service_deployment service) {
    // Both keys are checked before the push, so a rejected service leaves the table unchanged.
    if (find(service.service_id) != nullptr || find(service.someip_service) != nullptr) {
        throw ac::com::Invalid_argument_exception("SOME/IP deployment: " + service.service_id +
                                                  " or its service id is deployed already");
    }
    // Pointers returned by find point into this vector and may dangle once a later add reallocates
    // it.
    services_.push_back(std::move(service));
    return *this;
}

const Service_deployment* Deployment::find(const std::string& service_id) const noexcept {
    for (const Service_deployment& service : services_) {
        if (service.service_id == service_id) {
            return &service;
        }
    }
    return nullptr;
}

const Service_deployment* Deployment::find(std::uint16_t someip_service) const noexcept {
    for (const Service_deployment& service : services_) {
        if (service.someip_service == someip_service) {
            return &service;
        }
    }
    return nullptr;
}

std::optional<std::uint16_t> Deployment::instance_number(const Service_deployment& service,
                                                         const std::string& instance_id) {
    bool any = false;
    // A row naming the id wins even over a wildcard row listed before it. A row whose number is
    // any_instance only enables the decimal fallback below.
    for (const auto& [name, number] : service.instances) {
        if (name == instance_id) {
            return number;
        }
        any = any || number == any_instance;
    }
    if (!any) {
        return std::nullopt;
    }
    unsigned value = 0;
    const char* end = instance_id.data() + instance_id.size();
    const auto [rest, error] = std::from_chars(instance_id.data(), end, value);
    // With the rows {"1", 1} and {"*", any_instance}, "7" gives 7, while "0", "7x", "" and "65535"
    // give nothing; the last fails because 0xFFFF is any_instance itself.
    if (error != std::errc() || rest != end || instance_id.empty() || value == 0 ||
        value >= any_instance) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::string Deployment::instance_id(const Service_deployment& service, std::uint16_t number) {
    // The first row with that number names it, so any_instance maps back to "*" where such a row
    // exists, and an unnamed number such as 7 becomes "7".
    for (const auto& [name, value] : service.instances) {
        if (value == number) {
            return name;
        }
    }
    return std::to_string(number);
}

}  // namespace qiva::someip
