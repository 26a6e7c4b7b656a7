/*
 * Wraps the Immobilizer skeleton. The constructor sets both fields before OfferService, so the
 * service is never offered without values. publish replaces only `info`, and the destructor
 * withdraws the offer. Every `info` value comes from immobilizer_info, which fixes five members
 * and passes the VIN through, std::nullopt included.
 */
#include "tools/qiva-sim-immobilizer/immobilizer_simulator.h"

#include <utility>

namespace qiva::tools {

zet::services::immobilizer::Immobilizer::Info immobilizer_info(std::optional<std::string> vin) {
    zet::services::immobilizer::datatypes::DT_info_struct element;
    element.value_1 = 1;
    element.value_2 = 0;
    element.value_3 = 0;
    element.value_4 = 1;
    element.value_5 = 0;
    element.vin = std::move(vin);
    return {element};
}

Immobilizer_simulator::Immobilizer_simulator(std::string instance, std::optional<std::string> vin)
    : skeleton_(std::move(instance),
                ac::com::cpp_binding::Method_call_processing_mode::sequential) {
    skeleton_.info.Update(immobilizer_info(std::move(vin)));
    skeleton_.notifications.Update({});
    skeleton_.OfferService();
}

Immobilizer_simulator::~Immobilizer_simulator() {
    skeleton_.StopOfferService();
}

void Immobilizer_simulator::publish(std::optional<std::string> vin) {
    skeleton_.info.Update(immobilizer_info(std::move(vin)));
}

}  // namespace qiva::tools
