/*
 * Gives a state its fixed entries: complete_state default-inserts a key for each configured type
 * id and fixed key id and a status record for each type id and 0; make_initial_state adds the root
 * key material, marked valid.
 */
#include "tee/ta/ta_state.h"

#include "tee/ta/ta_ids.h"

namespace qiva::tee::ta {

void complete_state(Ta_state& state) {
    for (const std::uint16_t type_id : kConfiguredTypeIds) {
        // operator[] leaves existing entries untouched.
        state.keys[type_id];
        state.key_status[type_id];
    }
    for (const std::uint32_t key_id : key::kFixedKeyIds) {
        state.keys[key_id];
    }
    state.key_status[0];
}

bool is_job_key(std::uint32_t key_id) {
    for (const std::uint32_t job_key : key::kFixedKeyIds) {
        if (key_id == job_key) {
            return true;
        }
    }
    return false;
}

Ta_state make_initial_state(const Bytes& root_key) {
    Ta_state state;
    complete_state(state);
    Key_object& root = state.keys[key::kRoot];
    root.elements[element::kMaterial] = root_key;
    root.valid = true;
    return state;
}

}  // namespace qiva::tee::ta
