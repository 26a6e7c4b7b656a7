/*
 * Both functions do nothing: nothing is requested, and the status always reports completion.
 */
#include "core/key_storage_persist.h"

namespace qiva::core {

void request_key_storage_persist() {}

Qiva_result key_storage_persist_status() {
    return QIVA_OK;
}

}  // namespace qiva::core
