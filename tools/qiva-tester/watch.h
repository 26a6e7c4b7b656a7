// `watch`: subscribes to the application events (and the monitor actions) and prints every
// sample as it arrives.
#pragma once

#include "tools/qiva-tester/invocation.h"
#include "tools/qiva-tester/printer.h"
#include "tools/qiva-tester/service_access.h"

namespace qiva::tester {

// Exit code: positive when it ended by --count, --duration or a stop request; no answer when
// a watched service was not found within the time-out, or --duration ended before --count.
int run_watch(const Invocation& invocation, Printer& printer, const std::atomic<bool>* stop);

}  // namespace qiva::tester
