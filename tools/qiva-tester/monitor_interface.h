// SEAM: the diagnostic monitor's interface is not on main yet. These are the few facts of it
// the tester uses; when interfaces/dem/diagnostic_monitor.h lands, take the service id, the
// event id and the sample type from ac::dm::dem::DiagnosticMonitor and its skeleton's
// MonitorAction member instead (see watch_table.cpp) and delete this file.
#pragma once

#include <array>
#include <cstdint>

namespace qiva::tester::monitor_seam {

struct DiagnosticMonitor {
    static constexpr const char* service_id = "ac::dm::dem::DiagnosticMonitor";
    static constexpr std::uint16_t MonitorAction_id = 0;
    // One byte: 1 while the fault condition holds, else 0.
    using MonitorAction_sample = std::uint8_t;
};

}  // namespace qiva::tester::monitor_seam
