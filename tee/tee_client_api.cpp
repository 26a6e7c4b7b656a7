// The TEEC_* functions: argument checks of the client API, the translation of registered
// shared memory into temporary references, and forwarding to the process-wide backend.
#include "tee/tee_client_api.h"

#include <cstdlib>

#include "tee/tee_backend.h"

namespace {

using qiva::tee::current_backend;

// returnOrigin is optional for the caller, so the origin is only written when a pointer was given.
void set_origin(uint32_t* returnOrigin, uint32_t origin) {
    if (returnOrigin != nullptr) {
        *returnOrigin = origin;
    }
}

// Maps shared-memory flags to the temporary memref type of the same direction; for example flags 3
// (input and output) give TEEC_MEMREF_TEMP_INOUT, and flags 0 give TEEC_NONE, which every caller
// treats as a refusal.
uint32_t direction_type(uint32_t flags) {
    const bool input = (flags & TEEC_MEM_INPUT) != 0;
    const bool output = (flags & TEEC_MEM_OUTPUT) != 0;
    if (input && output) {
        return TEEC_MEMREF_TEMP_INOUT;
    }
    if (input) {
        return TEEC_MEMREF_TEMP_INPUT;
    }
    return output ? TEEC_MEMREF_TEMP_OUTPUT : TEEC_NONE;
}

// Gives the flags a partial reference needs from its parent; the default branch covers
// TEEC_MEMREF_PARTIAL_INOUT, which needs both directions.
uint32_t partial_direction(uint32_t type) {
    switch (type) {
        case TEEC_MEMREF_PARTIAL_INPUT:
            return TEEC_MEM_INPUT;
        case TEEC_MEMREF_PARTIAL_OUTPUT:
            return TEEC_MEM_OUTPUT;
        default:
            return TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    }
}

// Turns one registered memory reference into a temporary one; false when it is not usable.
bool translate_registered(uint32_t type, const TEEC_RegisteredMemoryReference& memref,
                          uint32_t& temp_type, TEEC_TempMemoryReference& temp) {
    const TEEC_SharedMemory* parent = memref.parent;
    // A parent with a null buffer is accepted only when its size is zero.
    if (parent == nullptr || (parent->buffer == nullptr && parent->size != 0)) {
        return false;
    }
    // A whole reference takes buffer, size and direction from the parent alone; the memref's own
    // offset and size are not read.
    if (type == TEEC_MEMREF_WHOLE) {
        temp_type = direction_type(parent->flags);
        temp.buffer = parent->buffer;
        temp.size = parent->size;
        return temp_type != TEEC_NONE;
    }
    const uint32_t needed = partial_direction(type);
    // The range check never adds offset and size, so it cannot wrap: with a parent of 16 bytes,
    // offset 12 and size 8, 8 > 16 - 12 refuses the reference.
    if ((parent->flags & needed) != needed || memref.offset > parent->size ||
        memref.size > parent->size - memref.offset) {
        return false;
    }
    temp_type = direction_type(needed);
    temp.buffer = static_cast<uint8_t*>(parent->buffer) + memref.offset;
    temp.size = memref.size;
    return true;
}

bool is_registered(uint32_t type) {
    return type == TEEC_MEMREF_WHOLE || type == TEEC_MEMREF_PARTIAL_INPUT ||
           type == TEEC_MEMREF_PARTIAL_OUTPUT || type == TEEC_MEMREF_PARTIAL_INOUT;
}

// Builds the operation a backend sees: only none, value and temporary memref parameters.
bool prepare(const TEEC_Operation* operation, TEEC_Operation& prepared) {
    // Starts from an all-zero operation, so unused slots are TEEC_NONE and a null operation
    // reaches the backend as four TEEC_NONE parameters.
    prepared = TEEC_Operation{};
    if (operation == nullptr) {
        return true;
    }
    uint32_t types = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t type = TEEC_PARAM_TYPE_GET(operation->paramTypes, i);
        uint32_t out_type = type;
        if (is_registered(type)) {
            if (!translate_registered(type, operation->params[i].memref, out_type,
                                      prepared.params[i].tmpref)) {
                return false;
            }
        } else if (type == TEEC_MEMREF_TEMP_INPUT || type == TEEC_MEMREF_TEMP_INOUT) {
            const TEEC_TempMemoryReference& temp = operation->params[i].tmpref;
            if (temp.buffer == nullptr && temp.size != 0) {
                return false;
            }
            prepared.params[i] = operation->params[i];
        } else if (type <= TEEC_VALUE_INOUT || type == TEEC_MEMREF_TEMP_OUTPUT) {
            prepared.params[i] = operation->params[i];
        } else {
            return false;
        }
        // Registered slots are entered with their translated temporary type, so the backend never
        // sees a registered type.
        types |= out_type << (4 * i);
    }
    prepared.paramTypes = types;
    // TEEC_PARAM_TYPE_GET reads only the low 16 bits, so set bits above them are refused here,
    // after the slots were checked.
    return (operation->paramTypes & 0xFFFF0000u) == 0;
}

// Hands values and updated sizes back to the caller's operation.
void write_back(const TEEC_Operation& prepared, TEEC_Operation* operation) {
    if (operation == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t type = TEEC_PARAM_TYPE_GET(operation->paramTypes, i);
        if (type == TEEC_VALUE_OUTPUT || type == TEEC_VALUE_INOUT) {
            operation->params[i].value = prepared.params[i].value;
        } else if (is_registered(type)) {
            operation->params[i].memref.size = prepared.params[i].tmpref.size;
        } else if (type >= TEEC_MEMREF_TEMP_INPUT && type <= TEEC_MEMREF_TEMP_INOUT) {
            operation->params[i].tmpref.size = prepared.params[i].tmpref.size;
        }
    }
}

// A session stays usable only while it is open and its context is still initialised, so finalizing
// the context makes later invokes fail with TEEC_ERROR_BAD_PARAMETERS.
bool session_usable(const TEEC_Session* session) {
    return session != nullptr && session->imp_open != 0 && session->imp_context != nullptr &&
           session->imp_context->imp_initialized != 0;
}

}  // namespace

extern "C" {

TEEC_Result TEEC_InitializeContext(const char* name, TEEC_Context* context) {
    static_cast<void>(name);  // there is one TEE; every name reaches it
    if (context == nullptr) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // A context holds no resources; initialising it only sets the flag that the other calls check.
    context->imp_initialized = 1;
    return TEEC_SUCCESS;
}

void TEEC_FinalizeContext(TEEC_Context* context) {
    if (context != nullptr) {
        context->imp_initialized = 0;
    }
}

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
    // Besides the pointers, the memory must have at least one direction flag, and a null buffer is
    // accepted only with size zero.
    if (context == nullptr || context->imp_initialized == 0 || sharedMem == nullptr ||
        (sharedMem->buffer == nullptr && sharedMem->size != 0) ||
        direction_type(sharedMem->flags) == TEEC_NONE) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // Marked as not allocated, so releasing it later only detaches it and leaves the caller's
    // buffer alone.
    sharedMem->imp_allocated = 0;
    sharedMem->imp_context = context;
    return TEEC_SUCCESS;
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
    if (context == nullptr || context->imp_initialized == 0 || sharedMem == nullptr ||
        direction_type(sharedMem->flags) == TEEC_NONE) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // The size limit is checked before anything is allocated, so an oversize request changes
    // nothing in sharedMem.
    if (sharedMem->size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE) {
        return TEEC_ERROR_OUT_OF_MEMORY;
    }
    // calloc/free because the block belongs to a C caller; at least one byte so that a
    // zero-sized block still has an address.
    sharedMem->buffer = std::calloc(sharedMem->size == 0 ? 1 : sharedMem->size, 1);
    if (sharedMem->buffer == nullptr) {
        return TEEC_ERROR_OUT_OF_MEMORY;
    }
    sharedMem->imp_allocated = 1;
    sharedMem->imp_context = context;
    return TEEC_SUCCESS;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMem) {
    if (sharedMem == nullptr) {
        return;
    }
    // Only buffers this library allocated are freed and cleared; registered memory keeps the
    // caller's buffer and size.
    if (sharedMem->imp_allocated != 0) {
        std::free(sharedMem->buffer);
        sharedMem->buffer = nullptr;
        sharedMem->size = 0;
        sharedMem->imp_allocated = 0;
    }
    sharedMem->imp_context = nullptr;
}

TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session,
                             const TEEC_UUID* destination, uint32_t connectionMethod,
                             const void* connectionData, TEEC_Operation* operation,
                             uint32_t* returnOrigin) {
    static_cast<void>(connectionData);  // only public login is offered; it carries no data
    // Preset so that every early return reports the API layer as origin.
    set_origin(returnOrigin, TEEC_ORIGIN_API);
    TEEC_Operation prepared{};
    if (context == nullptr || context->imp_initialized == 0 || session == nullptr ||
        destination == nullptr || !prepare(operation, prepared)) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // started is set only after all checks passed.
    if (operation != nullptr) {
        operation->started = 1;
    }
    // The backend receives its origin preset to TEEC_ORIGIN_API, as its contract states, and
    // overwrites it for failures from elsewhere.
    uint32_t origin = TEEC_ORIGIN_API;
    uint32_t session_id = 0;
    const TEEC_Result result = current_backend().open_session(*destination, connectionMethod,
                                                              prepared, session_id, origin);
    // The write-back happens whatever the result, so on TEEC_ERROR_SHORT_BUFFER the required size
    // reaches the caller's operation.
    write_back(prepared, operation);
    set_origin(returnOrigin, origin);
    // The session is filled in only on success; after a failed open it stays as the caller passed
    // it.
    if (result == TEEC_SUCCESS) {
        session->imp_context = context;
        session->imp_session_id = session_id;
        session->imp_open = 1;
    }
    return result;
}

void TEEC_CloseSession(TEEC_Session* session) {
    if (session == nullptr || session->imp_open == 0) {
        return;
    }
    // Marked closed before the backend call, so a second close of the same session returns early.
    session->imp_open = 0;
    current_backend().close_session(session->imp_session_id);
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID, TEEC_Operation* operation,
                               uint32_t* returnOrigin) {
    set_origin(returnOrigin, TEEC_ORIGIN_API);
    TEEC_Operation prepared{};
    if (!session_usable(session) || !prepare(operation, prepared)) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    if (operation != nullptr) {
        operation->started = 1;
        // The session is recorded in the operation for cancellation, which
        // TEEC_RequestCancellation does not use.
        operation->imp_session = session;
    }
    uint32_t origin = TEEC_ORIGIN_API;
    const TEEC_Result result =
        current_backend().invoke_command(session->imp_session_id, commandID, prepared, origin);
    write_back(prepared, operation);
    set_origin(returnOrigin, origin);
    return result;
}

void TEEC_RequestCancellation(TEEC_Operation* operation) {
    static_cast<void>(operation);
}

}  // extern "C"
