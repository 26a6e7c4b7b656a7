// Puts the calling thread (and the threads it starts afterwards) into a network namespace
// of its own, with the loopback interface up and able to carry multicast, so that socket
// tests neither see nor disturb the host's network. Needs root.
//
// Private to the discovery tests until the shared fixture in tests/support serves them.
#pragma once

#include <string>

namespace qiva::testing {

// Empty on success, else what failed.
std::string enter_fresh_network_namespace();

}  // namespace qiva::testing
