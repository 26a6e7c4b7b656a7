/*
 * Adapts the flat libQIVA_ entry functions to Lib_qiva_interface, forwarding each call's arguments
 * unchanged and returning the core's result code. HandleDlc also reports two health checkpoints
 * around the container call. GetStatus and GetMetaData route the core's output through a
 * zero-initialised local record, then copy it field by field to the caller. The supervision entity
 * is built from the PHM client, so those two members must keep their declaration order.
 */
#include "core/lib_qiva.h"

#include "core/qiva_api.h"

// phm_client_ is declared before supervision_entity_, so it is fully constructed when the entity
// is built from it; swapping the members would hand the entity an unconstructed client.
Lib_qiva::Lib_qiva() : phm_client_("qiva-container"), supervision_entity_(phm_client_) {}

Lib_qiva::~Lib_qiva() = default;

Qiva_result Lib_qiva::AnnouncePexorID(const std::uint8_t id[23]) {
    return libQIVA_AnnouncePexorID(id);
}

Qiva_result Lib_qiva::AnnounceVIN(const std::uint8_t vin[17]) {
    return libQIVA_AnnounceVIN(vin);
}

Qiva_result Lib_qiva::GetVerificationHash(std::uint8_t hash[16]) {
    return libQIVA_GetVerificationHash(hash);
}

Qiva_result Lib_qiva::GetKeyList(std::uint32_t* length, std::uint8_t* buffer) {
    return libQIVA_GetKeyList(length, buffer);
}

Qiva_result Lib_qiva::GetMissingKeyList(std::uint32_t* length, std::uint8_t* buffer) {
    return libQIVA_GetMissingKeyList(length, buffer);
}

Qiva_result Lib_qiva::GetTrainingCounter(std::uint16_t* counter) {
    return libQIVA_GetTrainingCounter(counter);
}

Qiva_result Lib_qiva::GetVIN(std::uint8_t vin[17]) {
    return libQIVA_GetVIN(vin);
}

Qiva_result Lib_qiva::CheckVerificationHash(const std::uint8_t hash[16]) {
    return libQIVA_CheckVerificationHash(hash);
}

Qiva_result Lib_qiva::HandleDlc(const std::uint8_t* container, std::uint32_t length) {
    // Checkpoint (2, 3) goes out before the container is processed and (2, 4) after it, whatever
    // result the core gives, so a supervisor can tell a call that never returned.
    CheckpointReached(2, 3);
    const Qiva_result result = libQIVA_HandleDlc(container, length);
    CheckpointReached(2, 4);
    return result;
}

Qiva_result Lib_qiva::GetIdentityHash(std::uint8_t result[16], const std::uint8_t challenge[16]) {
    return libQIVA_GetIdentityHash(result, challenge);
}

Qiva_result Lib_qiva::GetPssHash(std::uint8_t hash[16]) {
    return libQIVA_GetPssHash(hash);
}

Qiva_result Lib_qiva::GetStatus(Qiva_status* status) {
    // Zero-initialised so that any field the core leaves unwritten reaches the caller as 0. A null
    // status is passed on as null, so the core gives its own error and nothing is copied.
    Qiva_status local{};
    const Qiva_result result = libQIVA_GetStatus(status != nullptr ? &local : nullptr);
    if (status != nullptr) {
        status->structure_version = local.structure_version;
        status->format = local.format;
        status->flags = local.flags;
        status->reserved = local.reserved;
        status->container_attribute_1 = local.container_attribute_1;
        status->container_attribute_2 = local.container_attribute_2;
        status->container_attribute_3 = local.container_attribute_3;
        status->container_attribute_word = local.container_attribute_word;
    }
    return result;
}

Qiva_result Lib_qiva::Debug(const std::uint8_t* request, std::uint16_t request_length,
                            std::uint8_t* response, std::uint16_t* response_length) {
    return libQIVA_Debug(request, request_length, response, response_length);
}

Qiva_result Lib_qiva::GetCertificate(std::uint16_t type_id, std::uint32_t* length,
                                     std::uint8_t* buffer) {
    return libQIVA_GetCertificate(type_id, length, buffer);
}

Qiva_result Lib_qiva::GetData(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer) {
    return libQIVA_GetData(type_id, length, buffer);
}

Qiva_result Lib_qiva::GetKey(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer) {
    return libQIVA_GetKey(type_id, length, buffer);
}

Qiva_result Lib_qiva::GetMetaData(std::uint16_t type_id, Qiva_key_metadata* metadata) {
    // A null metadata pointer reaches the core as null and nothing is copied back; otherwise the
    // three fields come from the zeroed local.
    Qiva_key_metadata local{};
    const Qiva_result result = libQIVA_GetMetaData(type_id, metadata != nullptr ? &local : nullptr);
    if (metadata != nullptr) {
        metadata->version = local.version;
        metadata->attributes = local.attributes;
        metadata->genus = local.genus;
    }
    return result;
}

Qiva_result Lib_qiva::IsTypeIdReady(std::uint16_t type_id) {
    return libQIVA_IsTypeIdReady(type_id);
}

void Lib_qiva::CheckpointReached(std::uint16_t first, std::uint16_t second) {
    // The entity's result is discarded, so a failed checkpoint report never changes the outcome of
    // the surrounding operation.
    static_cast<void>(supervision_entity_.CheckpointReached(first, second));
}
