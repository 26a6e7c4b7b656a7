// Flat entry functions of the key-management core. Every libQIVA_ function and the control
// functions marked "locked" serialise on the one core lock; none of them throws.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"

extern "C" {

using Qiva_event_callback = void (*)(void* context, std::uint32_t event_id, std::uint8_t status);
using Qiva_key_state_callback = void (*)(void* context);

Qiva_result libQIVA_AnnouncePexorID(const std::uint8_t id[23]);
Qiva_result libQIVA_AnnounceVIN(const std::uint8_t vin[17]);
Qiva_result libQIVA_GetVerificationHash(std::uint8_t hash[16]);
Qiva_result libQIVA_GetKeyList(std::uint32_t* length, std::uint8_t* buffer);
Qiva_result libQIVA_GetMissingKeyList(std::uint32_t* length, std::uint8_t* buffer);
Qiva_result libQIVA_GetTrainingCounter(std::uint16_t* counter);
Qiva_result libQIVA_GetVIN(std::uint8_t vin[17]);
Qiva_result libQIVA_CheckVerificationHash(const std::uint8_t hash[16]);
Qiva_result libQIVA_HandleDlc(const std::uint8_t* container, std::uint32_t length);
Qiva_result libQIVA_GetIdentityHash(std::uint8_t result[16], const std::uint8_t challenge[16]);
Qiva_result libQIVA_GetPssHash(std::uint8_t hash[16]);
Qiva_result libQIVA_GetStatus(Qiva_status* status);
Qiva_result libQIVA_Debug(const std::uint8_t* request, std::uint16_t request_length,
                          std::uint8_t* response, std::uint16_t* response_length);
Qiva_result libQIVA_GetCertificate(std::uint16_t type_id, std::uint32_t* length,
                                   std::uint8_t* buffer);
Qiva_result libQIVA_GetData(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer);
Qiva_result libQIVA_GetKey(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer);
Qiva_result libQIVA_GetMetaData(std::uint16_t type_id, Qiva_key_metadata* metadata);
Qiva_result libQIVA_IsTypeIdReady(std::uint16_t type_id);

// Locked: opens the TEE session and loads the core state.
void qiva_init(void);
// Locked: closes the TEE session; the RAM state stays as it is.
void qiva_deinit(void);
// Lock-free: 1 while HandleDlc or Debug runs, else 0.
std::uint32_t qiva_isCriticalTaskRunning(void);
// Lock-free: 1 makes HandleDlc and Debug answer QIVA_ERROR_BUSY at once; 0 allows them.
void qiva_block_critical_tasks(std::uint8_t on);
// Events are delivered only while callback and context are both set.
void qiva_set_event_callback(void* context, Qiva_event_callback callback);
void qiva_clear_event_callback(void);
// Locked.
void qiva_set_key_state_callback(void* context, Qiva_key_state_callback callback);
// Lock-free: one key-status poll without a buffer; 1 when the trusted application answered
// with the short-buffer code, else 0. Statistics outputs are left alone when not delivered.
std::uint32_t qiva_get_key_status_and_length(std::uint32_t* counter, std::uint32_t* length,
                                             std::uint32_t* stat_count, std::uint32_t* stat_time);
// Lock-free: one key-status poll into the caller's buffer; 1 on success, else 0.
std::uint32_t qiva_get_key_status_and_data(std::uint32_t* counter, std::uint8_t* buffer,
                                           std::uint32_t* length);

// Locked: the trusted application's version text (null when the query failed) and the TEE
// client library version. Returns the TEE result; not used by the daemon itself.
std::uint32_t qiva_get_tee_version(const char** ta_version, const char** library_version);

}  // extern "C"
