// For tests only: `qiva-tee-sim --test-kill-at STEP[:N]` makes the host kill itself with
// SIGKILL at one step of its N-th store commit (counted from its start, 1 when N is left out),
// the way a crash stops it, so that tests can show that every step leaves a usable store.
//
// Steps, in the order a commit takes them:
//   start         before the temporary file is created
//   temp-partial  half of the temporary file written
//   temp-written  temporary file complete and synced, not yet renamed over the store file
//   renamed       renamed, directory not yet synced
//   committed     directory synced, the answer not yet sent
#ifndef QIVA_TOOLS_QIVA_TEE_SIM_TEST_KILL_POINT_H
#define QIVA_TOOLS_QIVA_TEE_SIM_TEST_KILL_POINT_H

#include <memory>
#include <optional>
#include <string>

#include "tee/ta/store_files.h"

namespace qiva::tee {

enum class Commit_step { start, temp_partial, temp_written, renamed, committed };

struct Kill_point {
    Commit_step step = Commit_step::start;
    unsigned long commit = 1;
};

/// "STEP" or "STEP:N" with N >= 1; nothing when the text is neither.
std::optional<Kill_point> parse_kill_point(const std::string& text);

/// Store files that behave like `inner` until the kill point is reached.
std::unique_ptr<ta::Store_files> make_killing_store_files(Kill_point point,
                                                          std::unique_ptr<ta::Store_files> inner);

}  // namespace qiva::tee

#endif  // QIVA_TOOLS_QIVA_TEE_SIM_TEST_KILL_POINT_H
