// Hook for a key storage that needs an explicit persist step after a container. The trusted
// application here persists every change itself, so the request does nothing and the status
// is final at once.
#pragma once

#include "core/lib_qiva.h"

namespace qiva::core {

void request_key_storage_persist();
// QIVA_ERROR_BUSY while the persist step still runs; 0 when it completed.
Qiva_result key_storage_persist_status();

}  // namespace qiva::core
