// One function per command of the trusted application. The key-management and crypto jobs
// answer a Job_code; the storage, lock, notification and status commands pass the TEE result
// through. Key ids 1..28 are slot numbers of the type-id table and are sent as the type id of
// that slot; every other key id is sent unchanged.
#pragma once

#include <cstdint>

#include "core/job_result.h"
#include "tee/ta_protocol.h"
#include "tee/tee_client_api.h"

namespace qiva::core {

// Ids, elements and modes as the trusted application defines them.
namespace protocol = tee::protocol;

// Slot number of a type id (its table position + 1); 29 for a type id that is not configured.
std::uint32_t slot_of(std::uint16_t type_id) noexcept;

Job_code key_element_set(std::uint32_t key_id, std::uint32_t element, const std::uint8_t* data,
                         std::uint32_t length);
// length: capacity in, bytes written out (0 on failure).
Job_code key_element_get(std::uint32_t key_id, std::uint32_t element, std::uint8_t* buffer,
                         std::uint32_t* length);
Job_code key_derive(std::uint32_t source_key_id, std::uint32_t target_key_id);
Job_code key_set_valid(std::uint32_t key_id);
Job_code key_element_copy(std::uint32_t key_id, std::uint32_t element, std::uint32_t target_key_id,
                          std::uint32_t target_element);

struct Decrypt_request {
    std::uint32_t job_id = 0;
    std::uint32_t mode = 0;
    const std::uint8_t* ciphertext = nullptr;
    std::uint32_t ciphertext_length = 0;
    const std::uint8_t* associated_data = nullptr;
    std::uint32_t associated_data_length = 0;
    const std::uint8_t* tag = nullptr;
    std::uint32_t tag_length = 0;
};
// plaintext_length: capacity in, plaintext length out. verify_result: 0 when the tag is valid.
Job_code authenticated_decrypt(const Decrypt_request& request, std::uint8_t* plaintext,
                               std::uint32_t* plaintext_length, std::uint32_t* verify_result);

// mac_length: capacity in, MAC length out (0 on failure).
Job_code mac_generate(std::uint32_t job_id, std::uint32_t mode, const std::uint8_t* data,
                      std::uint32_t length, std::uint8_t* mac, std::uint32_t* mac_length);

// 0 when granted, TEEC_ERROR_BUSY when another session holds it.
TEEC_Result update_lock(bool acquire);
// phase: 1 = before the item changes, 0 = after.
TEEC_Result key_type_notification(std::uint16_t type_id, std::uint32_t phase);

struct Key_status {
    std::uint32_t counter = 0;
    std::uint32_t length = 0;
    std::uint32_t stat_count = 0;
    std::uint32_t stat_time = 0;
};
// buffer may be null with capacity 0. On 0 or TEEC_ERROR_SHORT_BUFFER every field of status is
// delivered; otherwise counter and length are 0 and the statistics are left unwritten.
TEEC_Result key_status_query(std::uint8_t* buffer, std::uint32_t capacity, Key_status* status);

TEEC_Result block_write(const std::uint8_t* data, std::uint32_t length);
// length: capacity in, bytes read out (0 on failure).
TEEC_Result block_read(std::uint8_t* buffer, std::uint32_t* length);

// The trusted application's version text (null on failure) and the library version.
TEEC_Result version_query(const char** ta_version, const char** library_version);

}  // namespace qiva::core
