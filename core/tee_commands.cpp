/*
 * Wraps each trusted-application command in a function that fills a TEEC_Operation, sends it
 * through invoke on the session in core_state().tee, and unpacks the answer. Key and crypto jobs
 * read their job code from parameter 3's value b. Parameter 2 carries ids and modes in, and
 * lengths or verify results out. Key ids pass through translate_key_id, so callers name configured
 * keys by slot number and the trusted application receives the type id. Every command that reaches
 * invoke fails with TEEC_ERROR_BAD_STATE while no session is open, and only key_status_query takes
 * the session mutex itself.
 */
#include "core/tee_commands.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/core_state.h"
#include "core/type_id_config.h"

namespace qiva::core {
namespace {

constexpr std::uint32_t kVersionCapacity = 10;
constexpr const char* kLibraryVersion = "1.33.0";

// Slot numbers are 1-based: key id 3 reads kTypeIdTable[2], the type id 10. Key id 0, 29 or any
// larger id is sent unchanged.
std::uint32_t translate_key_id(std::uint32_t key_id) {
    if (key_id >= 1 && key_id <= kTypeIdCount) {
        return kTypeIdTable[key_id - 1];
    }
    return key_id;
}

// Sends one command on the core's session. Commands are only sent while it is open.
TEEC_Result invoke(std::uint32_t command, TEEC_Operation& operation) {
    Tee_session_state& tee = core_state().tee;
    // Without an open session the handle is never touched and the command reports
    // TEEC_ERROR_BAD_STATE.
    if (!tee.open.load()) {
        return TEEC_ERROR_BAD_STATE;
    }
    const TEEC_Result result = TEEC_InvokeCommand(&tee.session, command, &operation, nullptr);
    // A communication failure marks the session as lost; close_tee_session clears the flag again.
    if (result == TEEC_ERROR_COMMUNICATION) {
        tee.lost.store(true);
    }
    return result;
}

// The job code travels in the low byte of parameter 3's value b.
Job_code invoke_job(std::uint32_t command, TEEC_Operation& operation) {
    // Any TEEC failure, including a closed session, reaches the caller only as kJobNotOk, without
    // the TEEC result.
    if (invoke(command, operation) != TEEC_SUCCESS) {
        return kJobNotOk;
    }
    // Only the low byte counts: a value b of 0x0103 yields job code 3.
    return static_cast<Job_code>(operation.params[3].value.b & 0xFFU);
}

void set_tmpref(TEEC_Parameter& parameter, const void* buffer, std::size_t size) {
    // The TEEC API takes input buffers through a non-const pointer; it never writes them.
    parameter.tmpref.buffer = const_cast<void*>(buffer);
    parameter.tmpref.size = size;
}

}  // namespace

// Inverse of translate_key_id for configured ids: type id 10 sits at position 2 and gets slot 3.
// An unconfigured type id gets position 28 and so slot 29, which translate_key_id would send
// unchanged.
std::uint32_t slot_of(std::uint16_t type_id) noexcept {
    return static_cast<std::uint32_t>(type_id_position(type_id) + 1);
}

Job_code key_element_set(std::uint32_t key_id, std::uint32_t element, const std::uint8_t* data,
                         std::uint32_t length) {
    // Only the pointer is checked; a length of 0 goes out as an empty input reference.
    if (data == nullptr) {
        return kJobNotOk;
    }
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_VALUE_INPUT, TEEC_VALUE_INOUT);
    set_tmpref(operation.params[0], data, length);
    // Parameter 2 pairs the translated key id with the element; parameter 1 stays unused.
    operation.params[2].value.a = translate_key_id(key_id);
    operation.params[2].value.b = element;
    return invoke_job(protocol::command::kKeyElementSet, operation);
}

Job_code key_element_get(std::uint32_t key_id, std::uint32_t element, std::uint8_t* buffer,
                         std::uint32_t* length) {
    if (buffer == nullptr || length == nullptr) {
        return kJobNotOk;
    }
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_VALUE_INOUT, TEEC_VALUE_INOUT);
    // The caller's capacity becomes the temp-ref size, which bounds what the trusted application
    // may write.
    set_tmpref(operation.params[0], buffer, *length);
    operation.params[2].value.a = translate_key_id(key_id);
    operation.params[2].value.b = element;
    // A failed command reports zero bytes. On success the written length returns in parameter 2's
    // value a, the same field that carried the key id out.
    if (invoke(protocol::command::kKeyElementGet, operation) != TEEC_SUCCESS) {
        *length = 0;
        return kJobNotOk;
    }
    *length = operation.params[2].value.a;
    return static_cast<Job_code>(operation.params[3].value.b & 0xFFU);
}

Job_code key_derive(std::uint32_t source_key_id, std::uint32_t target_key_id) {
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_VALUE_INPUT, TEEC_VALUE_INOUT);
    operation.params[2].value.a = translate_key_id(source_key_id);
    // Both ids are translated, so either may be given as a slot number.
    operation.params[2].value.b = translate_key_id(target_key_id);
    return invoke_job(protocol::command::kKeyDerive, operation);
}

Job_code key_set_valid(std::uint32_t key_id) {
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_VALUE_INPUT, TEEC_VALUE_INOUT);
    operation.params[2].value.a = translate_key_id(key_id);
    return invoke_job(protocol::command::kKeySetValid, operation);
}

Job_code key_element_copy(std::uint32_t key_id, std::uint32_t element, std::uint32_t target_key_id,
                          std::uint32_t target_element) {
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_NONE, TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_VALUE_INOUT);
    // Elements travel untranslated in parameter 1, while the two key ids share parameter 2.
    operation.params[1].value.a = element;
    operation.params[1].value.b = target_element;
    operation.params[2].value.a = translate_key_id(key_id);
    operation.params[2].value.b = translate_key_id(target_key_id);
    return invoke_job(protocol::command::kKeyElementCopy, operation);
}

Job_code authenticated_decrypt(const Decrypt_request& request, std::uint8_t* plaintext,
                               std::uint32_t* plaintext_length, std::uint32_t* verify_result) {
    if (request.ciphertext == nullptr || request.associated_data == nullptr ||
        request.tag == nullptr || plaintext == nullptr || plaintext_length == nullptr ||
        verify_result == nullptr) {
        return kJobNotOk;
    }
    // Packed request: six host-order words, then ciphertext, associated data and tag.
    const std::size_t packed_size = 24U + std::size_t{request.ciphertext_length} +
                                    request.associated_data_length + request.tag_length;
    // The nothrow allocation turns an allocation failure into kJobNotOk instead of an exception,
    // and the unique_ptr frees the packed copy on every return.
    std::unique_ptr<std::uint8_t[]> packed(new (std::nothrow) std::uint8_t[packed_size]());
    if (!packed) {
        return kJobNotOk;
    }
    // The sixth word tells the trusted application the plaintext capacity the caller passed in.
    const std::uint32_t words[6] = {request.job_id,
                                    request.mode,
                                    request.ciphertext_length,
                                    request.associated_data_length,
                                    request.tag_length,
                                    *plaintext_length};
    std::memcpy(packed.get(), words, sizeof(words));
    // With ciphertext 32, associated data 13 and tag 16 bytes, packed_size is 24 + 32 + 13 + 16 =
    // 85. The ciphertext starts at offset 24, the associated data at 56 and the tag at 69.
    std::size_t offset = sizeof(words);
    std::memcpy(packed.get() + offset, request.ciphertext, request.ciphertext_length);
    offset += request.ciphertext_length;
    std::memcpy(packed.get() + offset, request.associated_data, request.associated_data_length);
    offset += request.associated_data_length;
    std::memcpy(packed.get() + offset, request.tag, request.tag_length);

    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT,
                                            TEEC_VALUE_INOUT, TEEC_VALUE_INOUT);
    set_tmpref(operation.params[0], packed.get(), packed_size);
    set_tmpref(operation.params[1], plaintext, *plaintext_length);
    // On failure verify_result becomes 1, a non-zero value that does not report a valid tag, and
    // the plaintext length becomes 0.
    if (invoke(protocol::command::kDecrypt, operation) != TEEC_SUCCESS) {
        *verify_result = 1;
        *plaintext_length = 0;
        return kJobNotOk;
    }
    *verify_result = operation.params[2].value.a;
    *plaintext_length = operation.params[2].value.b;
    // On success parameter 2 returns the verify result in a and the plaintext length in b.
    return static_cast<Job_code>(operation.params[3].value.b & 0xFFU);
}

Job_code mac_generate(std::uint32_t job_id, std::uint32_t mode, const std::uint8_t* data,
                      std::uint32_t length, std::uint8_t* mac, std::uint32_t* mac_length) {
    if (data == nullptr || mac == nullptr || mac_length == nullptr) {
        return kJobNotOk;
    }
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT,
                                            TEEC_VALUE_INOUT, TEEC_VALUE_INOUT);
    set_tmpref(operation.params[0], data, length);
    set_tmpref(operation.params[1], mac, *mac_length);
    operation.params[2].value.a = job_id;
    operation.params[2].value.b = mode;
    // The MAC length comes back in parameter 2's value b, the field that carried the mode out.
    if (invoke(protocol::command::kMacGenerate, operation) != TEEC_SUCCESS) {
        *mac_length = 0;
        return kJobNotOk;
    }
    *mac_length = operation.params[2].value.b;
    return static_cast<Job_code>(operation.params[3].value.b & 0xFFU);
}

TEEC_Result update_lock(bool acquire) {
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    // Value a selects acquire (1) or release (0), and the answer comes back in value b of the same
    // INOUT parameter.
    operation.params[0].value.a = acquire ? 1U : 0U;
    const TEEC_Result result = invoke(protocol::command::kUpdateLock, operation);
    if (result != TEEC_SUCCESS) {
        return result;
    }
    // Only an acquire reads the grant flag: b equal to 0 becomes TEEC_ERROR_BUSY. A release that
    // the command accepted always succeeds.
    if (acquire && operation.params[0].value.b == 0) {
        return TEEC_ERROR_BUSY;
    }
    return TEEC_SUCCESS;
}

TEEC_Result key_type_notification(std::uint16_t type_id, std::uint32_t phase) {
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    // Unlike the key commands, the type id goes out as is, not through translate_key_id.
    operation.params[0].value.a = type_id;
    operation.params[0].value.b = phase;
    return invoke(protocol::command::kKeyTypeNotification, operation);
}

TEEC_Result key_status_query(std::uint8_t* buffer, std::uint32_t capacity, Key_status* status) {
    if (status == nullptr) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_VALUE_OUTPUT);
    // A null buffer is sent with size 0 whatever capacity says, so the query can ask for the
    // status values alone.
    set_tmpref(operation.params[1], buffer, buffer == nullptr ? 0U : capacity);
    TEEC_Result result = TEEC_ERROR_BAD_STATE;
    {
        // Also called from the poll worker without the core lock; keep the session from
        // being closed underneath the command.
        Tee_session_state& tee = core_state().tee;
        // The session mutex is held only while the command runs. The status fields are copied
        // afterwards from the local operation.
        std::lock_guard<std::mutex> lock(tee.session_mutex);
        result = invoke(protocol::command::kKeyStatus, operation);
    }
    // TEEC_ERROR_SHORT_BUFFER still counts, and the value parameters are read as the status in
    // that case too.
    if (result == TEEC_SUCCESS || result == TEEC_ERROR_SHORT_BUFFER) {
        status->counter = operation.params[0].value.a;
        status->length = operation.params[0].value.b;
        status->stat_count = operation.params[3].value.a;
        status->stat_time = operation.params[3].value.b;
    } else {
        // stat_count and stat_time keep whatever the caller had in them.
        status->counter = 0;
        status->length = 0;
    }
    return result;
}

TEEC_Result block_write(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_NONE, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE);
    // The data goes in parameter 1, and the TEEC result is the only answer.
    set_tmpref(operation.params[1], data, length);
    return invoke(protocol::command::kPersistentWrite, operation);
}

TEEC_Result block_read(std::uint8_t* buffer, std::uint32_t* length) {
    // A null buffer is accepted only with length 0, which sends an empty output reference.
    if (length == nullptr || (buffer == nullptr && *length != 0)) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_VALUE_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
    // The byte count returns in parameter 0's value b. Any failure, including a short buffer,
    // reports 0.
    set_tmpref(operation.params[1], buffer, *length);
    const TEEC_Result result = invoke(protocol::command::kPersistentRead, operation);
    *length = result == TEEC_SUCCESS ? operation.params[0].value.b : 0U;
    return result;
}

TEEC_Result version_query(const char** ta_version, const char** library_version) {
    if (ta_version == nullptr || library_version == nullptr) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    Tee_session_state& tee = core_state().tee;
    // Cleared first, so every byte the trusted application does not write stays zero.
    tee.ta_version.fill('\0');
    TEEC_Operation operation{};
    operation.paramTypes =
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    // The text lands in the core state rather than a local, and the next version_query clears and
    // rewrites it.
    set_tmpref(operation.params[0], tee.ta_version.data(), kVersionCapacity);
    // The library version is set even when the command fails; only the trusted-application text
    // becomes null.
    const TEEC_Result result = invoke(protocol::command::kVersion, operation);
    *ta_version = result == TEEC_SUCCESS ? tee.ta_version.data() : nullptr;
    *library_version = kLibraryVersion;
    return result;
}

}  // namespace qiva::core
