// A transport with both sides of the seam: the runtime offers its ports on it and finds remote
// instances through it.
#pragma once

#include "platform/com/consumer_transport.h"
#include "platform/com/transport.h"

namespace ac::com {

class Runtime_transport : public Transport, public Consumer_transport {
public:
    ~Runtime_transport() override = default;

protected:
    Runtime_transport() = default;
};

}  // namespace ac::com
