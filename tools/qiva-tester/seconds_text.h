// "5 s", "0.25 s": a wait as the tester's messages show it.
#pragma once

#include <chrono>
#include <string>

namespace qiva::tester {

std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace qiva::tester
