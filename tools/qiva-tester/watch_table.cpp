/*
 * Builds the tables of events the watch command subscribes to and of services the list command
 * looks for. Each Event_entry pairs a service id, an event name taken from the skeleton member, an
 * event id and a decoder. The sample type is deduced from the skeleton's event member, so an entry
 * needs only the member pointer and the ids.
 */
#include "tools/qiva-tester/watch_table.h"

#include "binding/codec.h"
#include "binding/skeleton_event.h"
#include "interfaces/applservices/applservices.h"
#include "interfaces/dem/diagnostic_monitor.h"
#include "interfaces/dem/operation_cycle.h"
#include "interfaces/immobilizer/immobilizer.h"
#include "tools/qiva-tester/command_table.h"
#include "tools/qiva-tester/member_name.h"

namespace qiva::tester {
namespace {

using ac::com::cpp_binding::Payload;

// The value type of a skeleton's event member.
template <typename T>
T sample_of(const ac::com::cpp_binding::skeleton::Skeleton_event<T>* event);
// Only declared and used inside decltype: member_type yields the member's type and sample_of the T
// of its Skeleton_event<T>, which together give Sample_type.
template <typename Class, typename Member>
Member member_type(Member Class::*member);
template <auto Event_member>
using Sample_type =
    decltype(sample_of(static_cast<const decltype(member_type(Event_member))*>(nullptr)));

template <typename Sample>
Json decode_sample(const Payload& payload) {
    ac::com::cpp_binding::Payload_reader reader(payload);
    Sample sample{};
    ac::com::cpp_binding::decode(reader, sample, ac::com::cpp_binding::default_settings);
    return to_json_value(sample);
}

template <auto Event_member>
Event_entry event_entry(const char* service_id, std::uint16_t event_id) {
    // The event name is the skeleton member's name, so it always matches the interface's spelling.
    return {service_id, std::string(member_name<Event_member>()), event_id,
            &decode_sample<Sample_type<Event_member>>};
}

}  // namespace

std::vector<Event_entry> application_events() {
    using I = interfaces::applservices::ApplServices;
    using S = interfaces::applservices::skeleton::ApplServicesSkeleton;
    return {
        event_entry<&S::KeyTypeUpdatedBeforeCall>(I::service_id, I::KeyTypeUpdatedBeforeCall_id),
        event_entry<&S::KeyTypeUpdatedAfterCall>(I::service_id, I::KeyTypeUpdatedAfterCall_id)};
}

Event_entry monitor_action_event() {
    using I = ac::dm::dem::DiagnosticMonitor;
    using S = ac::dm::dem::skeleton::DiagnosticMonitorSkeleton;
    return event_entry<&S::MonitorAction>(I::service_id, I::MonitorAction_id);
}

const std::vector<std::string>& monitor_instances() {
    // Built once and returned by reference, so callers may keep the reference.
    static const std::vector<std::string> instances{"8466689", "8466690", "8466691", "8466692"};
    return instances;
}

std::vector<Offered_service> offered_services() {
    std::vector<Offered_service> services;
    for (const Service_entry& service : command_table()) {
        // Each command-table service is waited for on instance "1".
        services.push_back({service.service_id, {"1"}});
    }
    // The monitor service is waited for on every monitor instance.
    services.push_back({monitor_action_event().service_id, monitor_instances()});
    // The peers the daemon consumes: shown when seen, not waited for.
    services.push_back({ac::dm::dem::OperationCycle::service_id, {}});
    services.push_back({zet::services::immobilizer::Immobilizer::service_id, {}});
    return services;
}

}  // namespace qiva::tester
