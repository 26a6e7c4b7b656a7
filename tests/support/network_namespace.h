// A network namespace of the test process's own, for tests that put processes on the wire:
// only loopback exists in it, with the addresses the test asks for, and it goes away with the
// process on every path, crash included.
#pragma once

#include <string>
#include <vector>

namespace qiva::testing {

// Moves the calling process into a fresh network namespace: `lo` up with multicast on, a route
// for 224.0.0.0/4 over it, and each of `addresses` (such as "127.0.0.2") added to it as /8.
// Threads and child processes started afterwards live in it. Call it first thing in a test,
// before the process starts any thread (threads started earlier would stay outside).
// Returns an empty string on success, else one line saying why not (for GTEST_SKIP: creating a
// namespace needs root).
std::string enter_network_namespace(const std::vector<std::string>& addresses);

}  // namespace qiva::testing
