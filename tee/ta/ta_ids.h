// Identifiers the simulated trusted application answers to: the protocol it shares with the
// core, and its own copy of the configured type ids.
#ifndef QIVA_TEE_TA_TA_IDS_H
#define QIVA_TEE_TA_TA_IDS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "tee/ta_protocol.h"

namespace qiva::tee::ta {

// The protocol shared with the core, under the names the application's code uses.
using protocol::kSessionOpenMagic;
using protocol::kTaUuid;
namespace command = protocol::command;
namespace key = protocol::key;
namespace element = protocol::element;
namespace job = protocol::job;
namespace mac_mode = protocol::mac_mode;

/// The configured type ids, ascending; the key-status data has one record for each of them
/// and one for type id 0, in this order after 0.
constexpr std::array<std::uint16_t, 28> kConfiguredTypeIds = {
    1,   3,   10,  11,  12,  13,  14,  15,  99,  255, 256, 600, 601, 750,
    751, 752, 756, 757, 758, 759, 760, 761, 762, 763, 764, 767, 768, 769};

/// Version text answered by command 160 (10 bytes with its terminating zero).
constexpr char kVersionText[10] = "QTA 1.0.0";

}  // namespace qiva::tee::ta

#endif  // QIVA_TEE_TA_TA_IDS_H
