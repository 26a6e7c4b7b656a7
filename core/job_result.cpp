#include "core/job_result.h"

#include <array>

namespace qiva::core {
namespace {

// Indexed by job code; codes past the end are general failures.
constexpr std::array<Qiva_result, 11> kJobResults = {
    QIVA_OK,                               // 0 E_OK
    QIVA_ERROR_GENERAL,                    // 1 E_NOT_OK
    QIVA_ERROR_CRYPTO_E_BUSY,              // 2 busy
    QIVA_ERROR_SMALL_BUFFER,               // 3 small buffer
    QIVA_ERROR_GENERAL,                    // 4 entropy exhaustion
    QIVA_ERROR_CRYPTO_E_QUEUE_FULL,        // 5 queue full
    QIVA_ERROR_TYPEID_NOT_SUPPORTED,       // 6 key read fail
    QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL,    // 7 key write fail
    QIVA_ERROR_GENERAL,                    // 8 key not available
    QIVA_ERROR_GENERAL,                    // 9 key not valid
    QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH  // 10 key size mismatch
};

}  // namespace

Qiva_result map_job_code(Job_code code) noexcept {
    return code < kJobResults.size() ? kJobResults[code] : QIVA_ERROR_GENERAL;
}

}  // namespace qiva::core
