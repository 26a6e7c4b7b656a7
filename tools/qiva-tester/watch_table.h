// The events `watch` prints and the services `list` looks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/payload.h"
#include "tools/qiva-tester/value_json.h"

namespace qiva::tester {

struct Event_entry {
    std::string service_id;
    std::string name;
    std::uint16_t event_id;
    // The sample as JSON; throws when the payload does not hold one.
    Json (*decode)(const ac::com::cpp_binding::Payload& sample);
};

// KeyTypeUpdatedBeforeCall and KeyTypeUpdatedAfterCall of ApplServices.
std::vector<Event_entry> application_events();
// MonitorAction of a diagnostic monitor.
Event_entry monitor_action_event();
// The daemon's diagnostic monitors, one per fault condition, named by their trouble codes.
const std::vector<std::string>& monitor_instances();

// A service id with the instances `list` waits for (any other instance seen is shown too).
struct Offered_service {
    std::string service_id;
    std::vector<std::string> instances;
};
// The thirteen services of the command table, the diagnostic monitors, then the operation
// cycle and the immobilizer that the peer simulators offer.
std::vector<Offered_service> offered_services();

}  // namespace qiva::tester
