// What the simulated trusted application keeps across restarts.
#ifndef QIVA_TEE_TA_TA_STATE_H
#define QIVA_TEE_TA_TA_STATE_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace qiva::tee::ta {

using Bytes = std::vector<std::uint8_t>;

struct Key_object {
    bool valid = false;
    std::map<std::uint32_t, Bytes> elements;  ///< element id -> contents
};

struct Key_status_markers {
    std::uint8_t before = 0;
    std::uint8_t after = 0;
};

struct Ta_state {
    std::map<std::uint32_t, Key_object> keys;                ///< key id -> object
    std::map<std::uint16_t, Key_status_markers> key_status;  ///< type id -> markers
    std::uint32_t key_status_counter = 1;
    std::optional<Bytes> persistent_block;
};

/// The key objects of the jobs (container key, derivation keys, MAC key, job ids): working
/// registers that the core fills and validates right before every use. They live in memory
/// only, so that a hash computation or a debug check, which only fill them, writes nothing.
bool is_job_key(std::uint32_t key_id);

/// A new store: every key object empty, all markers 0, counter 1, the root key set and valid.
Ta_state make_initial_state(const Bytes& root_key);

/// Adds the key objects and status records this TA knows and a loaded state lacks.
void complete_state(Ta_state& state);

}  // namespace qiva::tee::ta

#endif  // QIVA_TEE_TA_TA_STATE_H
