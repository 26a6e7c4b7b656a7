// What the key-management core and the trusted application agree on: the application's
// UUID, the session-open value, command ids, key and job ids, element ids and their sizes,
// crypto job codes and job modes. Both sides take these from here.
#ifndef QIVA_TEE_TA_PROTOCOL_H
#define QIVA_TEE_TA_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "tee/tee_client_api.h"

namespace qiva::tee::protocol {

/// e24ce29c-3d2b-835c-669e-92fcba3543a9
constexpr TEEC_UUID kTaUuid = {
    0xe24ce29c, 0x3d2b, 0x835c, {0x66, 0x9e, 0x92, 0xfc, 0xba, 0x35, 0x43, 0xa9}};

/// p0.a of the session-open operation; any other value is refused.
constexpr std::uint32_t kSessionOpenMagic = 11;

namespace command {
constexpr std::uint32_t kVersion = 160;
constexpr std::uint32_t kKeyElementSet = 176;
constexpr std::uint32_t kKeyElementGet = 177;
constexpr std::uint32_t kKeyDerive = 178;
constexpr std::uint32_t kKeySetValid = 179;
constexpr std::uint32_t kKeyElementCopy = 180;
constexpr std::uint32_t kDecrypt = 181;
constexpr std::uint32_t kMacGenerate = 182;
constexpr std::uint32_t kUpdateLock = 209;
constexpr std::uint32_t kKeyTypeNotification = 210;
constexpr std::uint32_t kKeyStatus = 211;
constexpr std::uint32_t kPersistentWrite = 212;
constexpr std::uint32_t kPersistentRead = 213;
}  // namespace command

namespace key {
constexpr std::uint32_t kRoot = 1;
constexpr std::uint32_t kDecryptJob = 30576;
constexpr std::uint32_t kContainerKey = 30577;
constexpr std::uint32_t kEllipticDerivationKey = 30578;
constexpr std::uint32_t kSymmetricDerivationKey = 30579;
constexpr std::uint32_t kMacJob = 30580;
constexpr std::uint32_t kMacKey = 30581;
/// Key objects besides the configured type ids.
constexpr std::array<std::uint32_t, 5> kFixedKeyIds = {30577, 30578, 30579, 30580, 30581};
}  // namespace key

namespace element {
constexpr std::uint32_t kMaterial = 1;
constexpr std::uint32_t kDeriveParams = 24576;
constexpr std::uint32_t kDeriveMaterial = 24577;
constexpr std::uint32_t kNonce = 24578;
constexpr std::size_t kMaterialMax = 4096;
constexpr std::size_t kDeriveMax = 64;
constexpr std::size_t kNonceSize = 12;
}  // namespace element

/// Crypto job results, carried in the low byte of p3.b.
namespace job {
constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kNotOk = 1;
constexpr std::uint32_t kBusy = 2;
constexpr std::uint32_t kSmallBuffer = 3;
constexpr std::uint32_t kKeyReadFail = 6;
constexpr std::uint32_t kKeyWriteFail = 7;
constexpr std::uint32_t kKeyNotAvailable = 8;
constexpr std::uint32_t kKeyNotValid = 9;
constexpr std::uint32_t kKeySizeMismatch = 10;
}  // namespace job

namespace mac_mode {
constexpr std::uint32_t kSingle = 1;
constexpr std::uint32_t kStart = 2;
constexpr std::uint32_t kUpdate = 4;
constexpr std::uint32_t kFinish = 12;
}  // namespace mac_mode

namespace decrypt_mode {
constexpr std::uint32_t kSingle = 1;
}  // namespace decrypt_mode

}  // namespace qiva::tee::protocol

#endif  // QIVA_TEE_TA_PROTOCOL_H
