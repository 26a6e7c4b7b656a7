// The daemon's diagnostic monitor: InitMonitor has nothing to do, MonitorAction is sent by the
// service controller for its fault condition.
#pragma once

#include "interfaces/dem/diagnostic_monitor.h"

namespace ac::dm::dem {

class DiagnosticMonitorSkeleton_impl final : public skeleton::DiagnosticMonitorSkeleton {
public:
    // Not offered yet; the owner offers and withdraws.
    DiagnosticMonitorSkeleton_impl(eb::com::runtime::Instance_id instance,
                                   ac::com::cpp_binding::Method_call_processing_mode mode);
    ~DiagnosticMonitorSkeleton_impl() override;
    DiagnosticMonitorSkeleton_impl(const DiagnosticMonitorSkeleton_impl&) = delete;
    DiagnosticMonitorSkeleton_impl& operator=(const DiagnosticMonitorSkeleton_impl&) = delete;

    // Completes at once; the reason changes nothing.
    eb::com::Future<void> InitMonitor(const types::InitMonitorReasonType& reason) override;
};

}  // namespace ac::dm::dem
