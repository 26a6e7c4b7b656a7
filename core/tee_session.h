// The one session of the core with the trusted application.
#pragma once

#include "tee/tee_client_api.h"

namespace qiva::core {

// Opens the session unless it is open already; the result of the failing TEEC call otherwise.
TEEC_Result open_tee_session();
// Closes the session when it is open.
void close_tee_session();

}  // namespace qiva::core
