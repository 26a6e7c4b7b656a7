// Which SOME/IP ids the services of this system have on the wire: service ids, instance
// numbers, versions, and the mapping of events to event ids and eventgroups. The standard
// table is written once, in deployment.cpp; tests and benchmarks add entries of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qiva::someip {

// The instance number that stands for any instance in a search.
inline constexpr std::uint16_t any_instance = 0xFFFF;

struct Service_deployment {
    std::string service_id;  // the interface's service id string
    std::uint16_t someip_service{0};
    // instance id string -> instance number; "*" -> any_instance matches every instance.
    std::vector<std::pair<std::string, std::uint16_t>> instances;
    std::uint8_t major_version{1};
    std::uint32_t minor_version{0};
};

class Deployment {
public:
    // The system's table.
    static Deployment standard();
    Deployment() = default;

    // Throws ac::com::Invalid_argument_exception when the service id string or the SOME/IP
    // service id is taken already.
    Deployment& add(Service_deployment service);

    const Service_deployment* find(const std::string& service_id) const noexcept;
    const Service_deployment* find(std::uint16_t someip_service) const noexcept;

    // The instance number of an instance id string. A service deployed for any instance
    // ("*") takes decimal instance ids 1 to 0xFFFE as they are.
    static std::optional<std::uint16_t> instance_number(const Service_deployment& service,
                                                        const std::string& instance_id);
    // The instance id string of an instance number (its decimal form when no row names it).
    static std::string instance_id(const Service_deployment& service, std::uint16_t number);

    // Event id on the wire and eventgroup of an event id of the interface.
    static constexpr std::uint16_t wire_event_id(std::uint16_t event_id) noexcept {
        return static_cast<std::uint16_t>(0x8000U + event_id);
    }
    static constexpr std::uint16_t eventgroup(std::uint16_t event_id) noexcept {
        return static_cast<std::uint16_t>(event_id + 1U);
    }

private:
    std::vector<Service_deployment> services_;
};

}  // namespace qiva::someip
