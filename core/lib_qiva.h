// Public face of the key-management core: result codes, the shared records and the object
// facade through which the rest of the daemon reaches the core.
#pragma once

#include <cstdint>

#include "platform/phm/phm.h"

// Result of every core operation. Values fit in 8 bits; callers outside the core keep the
// low 8 bits.
using Qiva_result = std::uint32_t;

/// Success.
constexpr Qiva_result QIVA_OK = 0;
/// Null pointer argument, core not initialised, TEE transport failure, or a crypto job failed
/// without a more specific code.
constexpr Qiva_result QIVA_ERROR_GENERAL = 1;
/// The type id is not configured, or no key is stored for it.
constexpr Qiva_result QIVA_ERROR_INVALID_TYPEID = 20;
/// A crypto job reported that reading the key failed.
constexpr Qiva_result QIVA_ERROR_TYPEID_NOT_SUPPORTED = 21;
/// The key set failed its verification.
constexpr Qiva_result QIVA_ERROR_CORRUPTED_KEY_DATA = 22;
/// Another core operation is running, the trusted application refused its update lock, or
/// critical tasks are blocked for shutdown.
constexpr Qiva_result QIVA_ERROR_BUSY = 23;
/// A precondition is not met (identity hash without identification string; malformed or
/// not permitted debug request).
constexpr Qiva_result QIVA_ERROR_PRECONDITION_NOT_MET = 24;
/// The caller's buffer is too small, or a crypto job reported a too small buffer.
constexpr Qiva_result QIVA_ERROR_SMALL_BUFFER = 25;
/// A notification list is full (internal registration only; no published error class).
constexpr Qiva_result QIVA_ERROR_NOTIFICATION_LIST_FULL = 26;
/// The stored item is not of the genus the operation reads.
constexpr Qiva_result QIVA_ERROR_UNEXPECTED_GENUS = 27;
/// Writing the persistent block failed.
constexpr Qiva_result QIVA_ERROR_NVM_WRITE_FAILED = 28;
/// The key-storage persist step reported failure.
constexpr Qiva_result QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED = 29;
/// The container's authentication tag did not verify.
constexpr Qiva_result QIVA_ERROR_DLC_INVALID_MAC = 30;
/// The container's length or structure is inconsistent.
constexpr Qiva_result QIVA_ERROR_DLC_MALFORMATTED = 31;
/// The container's counter is lower than the stored training counter.
constexpr Qiva_result QIVA_ERROR_DLC_DEPRECATED = 32;
/// A key-set hash does not match the expected one.
constexpr Qiva_result QIVA_ERROR_DLC_VERIFICATION_MISMATCH = 33;
/// The container's version byte is not 1.
constexpr Qiva_result QIVA_ERROR_DLC_UNSUPPORTED_VERSION = 34;
/// Published, never produced (a derive entry of a non-derivable genus gives 31).
constexpr Qiva_result QIVA_ERROR_DLC_KEYGENUS_NOT_DERIVABLE = 35;
/// After a complete container some configured type id still has no key.
constexpr Qiva_result QIVA_ERROR_DLC_MISSING_KEY = 36;
/// Published, never produced.
constexpr Qiva_result QIVA_ERROR_CONFIG_NVM_RAM_BUFFER_SIZE_TOO_SMALL = 40;
/// The container is longer than 4000 bytes.
constexpr Qiva_result QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL = 41;
/// A container names a type id that is not configured, or type id 1 is not configured.
constexpr Qiva_result QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED = 42;
/// A crypto job reported that it is busy.
constexpr Qiva_result QIVA_ERROR_CRYPTO_E_BUSY = 50;
/// A crypto job reported a full queue.
constexpr Qiva_result QIVA_ERROR_CRYPTO_E_QUEUE_FULL = 51;
/// A crypto job reported that writing the key failed.
constexpr Qiva_result QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL = 53;
/// A crypto job reported a key size mismatch.
constexpr Qiva_result QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH = 54;

// 10-byte status record filled by GetStatus.
struct Qiva_status {
    std::uint8_t structure_version;
    std::uint8_t format;
    std::uint8_t flags;
    std::uint8_t reserved;
    std::uint8_t container_attribute_1;
    std::uint8_t container_attribute_2;
    std::uint8_t container_attribute_3;
    std::uint16_t container_attribute_word;
};

// Metadata of one stored item, filled by GetMetaData.
struct Qiva_key_metadata {
    std::uint16_t version;
    std::uint8_t attributes;
    std::uint8_t genus;
};

// Item genus values.
constexpr std::uint8_t kGenusCertificate = 1;
constexpr std::uint8_t kGenusData = 2;
constexpr std::uint8_t kGenusKey16 = 17;
constexpr std::uint8_t kGenusKey32 = 18;
constexpr std::uint8_t kGenusEllipticKey = 33;

// The core as an object. The order of the virtual operations is fixed.
class Lib_qiva_interface {
public:
    virtual ~Lib_qiva_interface() = default;

    virtual Qiva_result AnnouncePexorID(const std::uint8_t id[23]) = 0;
    virtual Qiva_result AnnounceVIN(const std::uint8_t vin[17]) = 0;
    virtual Qiva_result GetVerificationHash(std::uint8_t hash[16]) = 0;
    virtual Qiva_result GetKeyList(std::uint32_t* length, std::uint8_t* buffer) = 0;
    virtual Qiva_result GetMissingKeyList(std::uint32_t* length, std::uint8_t* buffer) = 0;
    virtual Qiva_result GetTrainingCounter(std::uint16_t* counter) = 0;
    virtual Qiva_result GetVIN(std::uint8_t vin[17]) = 0;
    virtual Qiva_result CheckVerificationHash(const std::uint8_t hash[16]) = 0;
    virtual Qiva_result HandleDlc(const std::uint8_t* container, std::uint32_t length) = 0;
    virtual Qiva_result GetIdentityHash(std::uint8_t result[16],
                                        const std::uint8_t challenge[16]) = 0;
    virtual Qiva_result GetPssHash(std::uint8_t hash[16]) = 0;
    virtual Qiva_result GetStatus(Qiva_status* status) = 0;
    virtual Qiva_result Debug(const std::uint8_t* request, std::uint16_t request_length,
                              std::uint8_t* response, std::uint16_t* response_length) = 0;
    virtual Qiva_result GetCertificate(std::uint16_t type_id, std::uint32_t* length,
                                       std::uint8_t* buffer) = 0;
    virtual Qiva_result GetData(std::uint16_t type_id, std::uint32_t* length,
                                std::uint8_t* buffer) = 0;
    virtual Qiva_result GetKey(std::uint16_t type_id, std::uint32_t* length,
                               std::uint8_t* buffer) = 0;
    virtual Qiva_result GetMetaData(std::uint16_t type_id, Qiva_key_metadata* metadata) = 0;
    virtual Qiva_result IsTypeIdReady(std::uint16_t type_id) = 0;
    virtual void CheckpointReached(std::uint16_t first, std::uint16_t second) = 0;
};

// The one facade object of the daemon. Forwards to the C entry functions; HandleDlc is
// framed by the health checkpoints (2, 3) and (2, 4).
class Lib_qiva : public Lib_qiva_interface {
public:
    Lib_qiva();
    ~Lib_qiva() override;
    Lib_qiva(const Lib_qiva&) = delete;
    Lib_qiva& operator=(const Lib_qiva&) = delete;

    Qiva_result AnnouncePexorID(const std::uint8_t id[23]) override;
    Qiva_result AnnounceVIN(const std::uint8_t vin[17]) override;
    Qiva_result GetVerificationHash(std::uint8_t hash[16]) override;
    Qiva_result GetKeyList(std::uint32_t* length, std::uint8_t* buffer) override;
    Qiva_result GetMissingKeyList(std::uint32_t* length, std::uint8_t* buffer) override;
    Qiva_result GetTrainingCounter(std::uint16_t* counter) override;
    Qiva_result GetVIN(std::uint8_t vin[17]) override;
    Qiva_result CheckVerificationHash(const std::uint8_t hash[16]) override;
    Qiva_result HandleDlc(const std::uint8_t* container, std::uint32_t length) override;
    Qiva_result GetIdentityHash(std::uint8_t result[16], const std::uint8_t challenge[16]) override;
    Qiva_result GetPssHash(std::uint8_t hash[16]) override;
    Qiva_result GetStatus(Qiva_status* status) override;
    Qiva_result Debug(const std::uint8_t* request, std::uint16_t request_length,
                      std::uint8_t* response, std::uint16_t* response_length) override;
    Qiva_result GetCertificate(std::uint16_t type_id, std::uint32_t* length,
                               std::uint8_t* buffer) override;
    Qiva_result GetData(std::uint16_t type_id, std::uint32_t* length,
                        std::uint8_t* buffer) override;
    Qiva_result GetKey(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer) override;
    Qiva_result GetMetaData(std::uint16_t type_id, Qiva_key_metadata* metadata) override;
    Qiva_result IsTypeIdReady(std::uint16_t type_id) override;
    void CheckpointReached(std::uint16_t first, std::uint16_t second) override;

private:
    ara::phm::Phm_client phm_client_;
    ara::phm::SupervisionEntity supervision_entity_;
};
