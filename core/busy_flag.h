// The busy flag keeps a core operation from being entered again from inside one that is
// already running (all of them run under the core lock as well).
#pragma once

namespace qiva::core {

// Sets the flag; false when it was already set.
bool try_set_busy();
void clear_busy();
bool is_busy();

}  // namespace qiva::core
