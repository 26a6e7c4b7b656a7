// The SOME/IP transport the runtime starts with, from the platform's settings. Kept apart from
// the transport's own header so that the runtime needs no socket headers.
#pragma once

#include <functional>
#include <memory>

#include "platform/com/runtime_transport.h"
#include "platform/com/static_thread_pool.h"

namespace qiva::someip {

// QIVA_PLATFORM_ADDRESS (default 127.0.0.1) and QIVA_PLATFORM_SOMEIP_PORT (default 30501,
// 0 = any free port), the standard deployment and the product's limits, with service
// discovery as QIVA_PLATFORM_SD_MULTICAST and QIVA_PLATFORM_SD_PEERS set it. Throws
// std::runtime_error with one line for a setting that is no address or port, or a port that
// cannot be bound.
std::unique_ptr<ac::com::Runtime_transport> make_platform_transport(
    std::function<std::shared_ptr<ac::com::static_thread_pool>()> pool);

}  // namespace qiva::someip
