// The real core over the simulated trusted application running in the fuzzing process, on a
// store under /dev/shm (every store change is fsynced; on a RAM file system that is cheap).
#pragma once

#include <cstdint>
#include <string>

#include "tools/qiva-dlc/root_key.h"

namespace qiva::fuzz {

class Core_harness {
public:
    // The one harness of the process: store and core are set up on first use.
    static Core_harness& instance();

    Core_harness(const Core_harness&) = delete;
    Core_harness& operator=(const Core_harness&) = delete;

    const dlc::Root_key& root_key() const noexcept { return root_key_; }

    // Reloads the core's RAM state from the store, as at the start of a process, so that what
    // one input left in RAM does not change what the next one does.
    void reload_core();
    // Throws the store away and starts on a new one (after an input that changed the root
    // key or the stored key set).
    void reset_store();

private:
    Core_harness();
    ~Core_harness();
    void open_store();

    std::string base_dir_;
    unsigned generation_ = 0;
    dlc::Root_key root_key_{};
};

}  // namespace qiva::fuzz
