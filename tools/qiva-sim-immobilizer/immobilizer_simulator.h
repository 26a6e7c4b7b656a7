// The vehicle's immobilizer as a development machine needs it: the Immobilizer service with an
// `info` field that carries one VIN (or none) and an empty `notifications` field, encoded as a
// real immobilizer encodes them.
#pragma once

#include <optional>
#include <string>

#include "interfaces/immobilizer/immobilizer.h"

namespace qiva::tools {

// The `info` value a real immobilizer sends: one element with all six members, the VIN as
// the last one (absent when not given). The five members before it are fixed; the daemon
// reads only the VIN.
zet::services::immobilizer::Immobilizer::Info immobilizer_info(std::optional<std::string> vin);

class Immobilizer_simulator {
public:
    // Offered at once with the given VIN; needs the runtime object.
    Immobilizer_simulator(std::string instance, std::optional<std::string> vin);
    ~Immobilizer_simulator();
    Immobilizer_simulator(const Immobilizer_simulator&) = delete;
    Immobilizer_simulator& operator=(const Immobilizer_simulator&) = delete;

    // A new `info` value, sent to the subscribers.
    void publish(std::optional<std::string> vin);

private:
    zet::services::immobilizer::skeleton::ImmobilizerSkeleton skeleton_;
};

}  // namespace qiva::tools
