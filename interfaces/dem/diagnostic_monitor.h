// The DiagnosticMonitor interface: offered by the daemon once per fault condition, consumed by
// the diagnostic event manager. One method (InitMonitor) and one event (MonitorAction).
#pragma once

#include <cstdint>
#include <utility>

#include "binding/proxy.h"
#include "binding/proxy_event.h"
#include "binding/skeleton.h"
#include "binding/skeleton_event.h"
#include "interfaces/dem/dem_types.h"
#include "platform/com/future.h"

namespace ac::dm::dem {

struct DiagnosticMonitor {
    static constexpr const char* service_id = "ac::dm::dem::DiagnosticMonitor";
    // 1 method (upper 16 bits), 1 event (lower 16 bits).
    static constexpr std::uint32_t port_description = 0x00010001;
    static constexpr std::uint16_t InitMonitor_id = 0;
    static constexpr std::uint16_t MonitorAction_id = 0;
};

namespace skeleton {

class DiagnosticMonitorSkeleton : public ara::com::internal::skeleton::Skeleton<DiagnosticMonitor> {
public:
    DiagnosticMonitorSkeleton(eb::com::runtime::Instance_id instance,
                              ac::com::cpp_binding::Method_call_processing_mode mode)
        : Skeleton(std::move(instance), mode,
                   {ac::com::cpp_binding::skeleton::bind_method(
                       DiagnosticMonitor::InitMonitor_id, this,
                       &DiagnosticMonitorSkeleton::InitMonitor)}) {}

    virtual eb::com::Future<void> InitMonitor(const types::InitMonitorReasonType& reason) = 0;

    ac::com::cpp_binding::skeleton::Skeleton_event<types::MonitorActionType> MonitorAction{
        *this, DiagnosticMonitor::MonitorAction_id};
};

}  // namespace skeleton

namespace proxy {

class DiagnosticMonitorProxy : public ara::com::internal::proxy::Proxy<DiagnosticMonitor> {
public:
    explicit DiagnosticMonitorProxy(const HandleType& handle) : Proxy(handle) {}

    ac::com::cpp_binding::proxy::Event<types::MonitorActionType> MonitorAction{
        *this, DiagnosticMonitor::MonitorAction_id};
};

}  // namespace proxy
}  // namespace ac::dm::dem
