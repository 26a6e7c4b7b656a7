// Last results and the error-history ring that diagnostics read back.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"

namespace qiva::core {

// First byte of a history pair; index + 1 into the last results.
enum class Api_id : std::uint8_t {
    announce_pexor_id = 1,
    announce_vin = 2,
    check_verification_hash = 3,
    get_certificate = 4,
    get_data = 5,
    get_identity_hash = 6,
    get_key = 7,
    get_key_list = 8,
    get_meta_data = 9,
    get_missing_key_list = 10,
    get_pss_hash = 11,
    get_status = 12,
    get_training_counter = 13,
    get_verification_hash = 14,
    get_vin = 15,
    handle_dlc = 16,
    is_type_id_ready = 17,
    notifier_registration = 18,
};

// Stores the result as the operation's last result and, when it is a failure, pushes the pair
// (api id, result) into the history ring. Returns the result so callers can end with it.
Qiva_result record_result(Api_id api, Qiva_result result);

}  // namespace qiva::core
