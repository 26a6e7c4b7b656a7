/*
 * Construction, teardown and the InitMonitor answer for the daemon's diagnostic monitor.
 */
#include "interfaces/dem/diagnostic_monitor_impl.h"

#include <utility>

#include "binding/trace_incident.h"
#include "platform/com/com_exceptions.h"

namespace ac::dm::dem {

// A function-try-block traces a rejected instance, then rethrows at the end of the handler, so
// construction still fails.
DiagnosticMonitorSkeleton_impl::DiagnosticMonitorSkeleton_impl(
    eb::com::runtime::Instance_id instance,
    ac::com::cpp_binding::Method_call_processing_mode mode) try
    : DiagnosticMonitorSkeleton(instance, mode) {
} catch (const ac::com::Invalid_argument_exception& error) {
    ac::com::cpp_binding::trace::service_instantiation_error(instance, error.what());
}

DiagnosticMonitorSkeleton_impl::~DiagnosticMonitorSkeleton_impl() {
    // Does nothing if the owner has already withdrawn the offer.
    if (port().is_offered()) {
        StopOfferService();
    }
}

eb::com::Future<void> DiagnosticMonitorSkeleton_impl::InitMonitor(
    const types::InitMonitorReasonType& /*reason*/) {
    return eb::com::make_ready_future();
}

}  // namespace ac::dm::dem
