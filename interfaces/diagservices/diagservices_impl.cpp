/*
 * Serves each DiagServices method with one synchronous call into the core through core_, then
 * hands the core's Qiva_result to reply<Output, Errors>. reply logs under the given prefix and
 * yields either the record built by the lambda or the interface error with that code. Fixed-size
 * outputs are written by the core straight into a zeroed reply record. Variable outputs go through
 * a buffer of fixed capacity with an in/out length, and fits(length, capacity) is passed to reply
 * beside the lambda that trims or decodes them. Request sizes are clamped by saturated_count, and
 * the core's packed lists are decoded with a layout that has no length fields.
 */
#include "interfaces/diagservices/diagservices_impl.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "binding/codec.h"
#include "interfaces/common/core_reply.h"
#include "interfaces/common/teardown.h"

namespace qiva::interfaces::diagservices {

// The error classes carry the core's result codes of the same names.
static_assert(DiagServices::QIVA_ERROR_GENERAL::code == QIVA_ERROR_GENERAL);
// If an interface code drifts from the core's constant, the build stops here rather than clients
// receiving a different error class from the one the core reported.
static_assert(DiagServices::QIVA_ERROR_TYPEID_NOT_SUPPORTED::code ==
              QIVA_ERROR_TYPEID_NOT_SUPPORTED);
static_assert(DiagServices::QIVA_ERROR_BUSY::code == QIVA_ERROR_BUSY);
static_assert(DiagServices::QIVA_ERROR_PRECONDITION_NOT_MET::code ==
              QIVA_ERROR_PRECONDITION_NOT_MET);
static_assert(DiagServices::QIVA_ERROR_NVM_WRITE_FAILED::code == QIVA_ERROR_NVM_WRITE_FAILED);
static_assert(DiagServices::QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED::code ==
              QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED);
static_assert(DiagServices::QIVA_ERROR_DLC_INVALID_MAC::code == QIVA_ERROR_DLC_INVALID_MAC);
static_assert(DiagServices::QIVA_ERROR_DLC_MALFORMATTED::code == QIVA_ERROR_DLC_MALFORMATTED);
static_assert(DiagServices::QIVA_ERROR_DLC_DEPRECATED::code == QIVA_ERROR_DLC_DEPRECATED);
static_assert(DiagServices::QIVA_ERROR_DLC_VERIFICATION_MISMATCH::code ==
              QIVA_ERROR_DLC_VERIFICATION_MISMATCH);
static_assert(DiagServices::QIVA_ERROR_DLC_UNSUPPORTED_VERSION::code ==
              QIVA_ERROR_DLC_UNSUPPORTED_VERSION);
static_assert(DiagServices::QIVA_ERROR_DLC_KEYGENUS_NOT_DERIVABLE::code ==
              QIVA_ERROR_DLC_KEYGENUS_NOT_DERIVABLE);
static_assert(DiagServices::QIVA_ERROR_DLC_MISSING_KEY::code == QIVA_ERROR_DLC_MISSING_KEY);
static_assert(DiagServices::QIVA_ERROR_CONFIG_NVM_RAM_BUFFER_SIZE_TOO_SMALL::code ==
              QIVA_ERROR_CONFIG_NVM_RAM_BUFFER_SIZE_TOO_SMALL);
static_assert(DiagServices::QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL::code ==
              QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL);
static_assert(DiagServices::QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED::code ==
              QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED);
static_assert(DiagServices::QIVA_ERROR_CRYPTO_E_BUSY::code == QIVA_ERROR_CRYPTO_E_BUSY);
static_assert(DiagServices::QIVA_ERROR_CRYPTO_E_QUEUE_FULL::code == QIVA_ERROR_CRYPTO_E_QUEUE_FULL);
static_assert(DiagServices::QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL::code ==
              QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL);
static_assert(DiagServices::QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH::code ==
              QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH);

namespace {

using Errors = DiagServices::Errors;

// This is Debug's response buffer size. It is uint16 because the core reports the length in a
// uint16, and 4096 lies below that type's 65535 limit.
constexpr std::uint16_t kDebugCapacity = 4096;
// This is the byte capacity of both key-list buffers: room for 256 key-list records of 4 bytes or
// 512 type ids of 2 bytes.
constexpr std::uint32_t kListCapacity = 1024;
// Bytes per record in the core's key list (type id, version) and missing-key list (type id).
constexpr std::size_t kKeyListRecordSize = 4;
constexpr std::size_t kTypeIdRecordSize = 2;

// The core's lists are records one after another, big-endian, without length fields.
constexpr ac::com::cpp_binding::Serialization_settings kCoreListLayout = [] {
    // Starting from default_settings keeps the byte order big-endian, so only the two length-field
    // sizes change.
    ac::com::cpp_binding::Serialization_settings settings = ac::com::cpp_binding::default_settings;
    settings.array_length_field_size = 0;
    // KeyListEntry is a struct, so a nonzero size here would expect a length field before each
    // 4-byte record, as on the DiagServices wire.
    settings.struct_length_field_size = 0;
    return settings;
}();

// The whole records among the first `length` bytes of a core list (a partial record at the
// end is ignored).
template <typename Record>
std::vector<Record> decode_core_list(const Bytes& buffer, std::uint32_t length,
                                     std::size_t record_size) {
    // The byte count is rounded down to whole records: length 10 with 4-byte records reads 10 - 10
    // % 4 = 8 bytes, which is two entries, and length 0 yields an empty list. length must not
    // exceed buffer.size(); the callers tie it to their capacity with fits.
    ac::com::cpp_binding::Payload_reader reader(buffer.data(), length - length % record_size);
    std::vector<Record> records;
    ac::com::cpp_binding::decode(reader, records, kCoreListLayout);
    return records;
}

// A size handed to the core in a narrower count. Saturating instead of wrapping: a wrapped
// count would let the core accept a prefix of an oversized request as if it were all of it.
template <typename Count>
Count saturated_count(std::size_t size) {
    // For example, a 70000-byte Debug request becomes 65535 for a uint16, where a plain cast would
    // give 4464. Sizes within range pass unchanged.
    return static_cast<Count>(std::min<std::size_t>(size, std::numeric_limits<Count>::max()));
}

}  // namespace

// The constructor requests sequential method-call processing and keeps only the core's address, so
// every method works on the caller's core object.
DiagServices_impl::DiagServices_impl(eb::com::runtime::Instance_id instance,
                                     Lib_qiva_interface& core)
    : DiagServicesSkeleton(std::move(instance),
                           ac::com::cpp_binding::Method_call_processing_mode::sequential),
      core_(&core) {}

// withdraw_before_destruction runs here while the derived overrides still exist. Once this body
// ends, only the skeleton base is left to be destroyed.
DiagServices_impl::~DiagServices_impl() {
    withdraw_before_destruction(*this);
}

eb::com::Future<void> DiagServices_impl::CheckVerificationHash(const Hash& hash) {
    // The core gets only a pointer to the 16 bytes, with no length. Since there is no output,
    // success yields an empty reply through no_output.
    const Qiva_result result = core_->CheckVerificationHash(hash.data());
    return reply<void, Errors>("DiagServices_impl::CheckVerificationHash = ", result, no_output);
}

eb::com::Future<DiagServices::Debug::Output> DiagServices_impl::Debug(const Bytes& request) {
    Bytes response(kDebugCapacity, 0);
    // This is an in/out value: it goes in as the capacity and comes back as the number of bytes
    // the core wrote.
    std::uint16_t length = kDebugCapacity;
    const Qiva_result result = core_->Debug(
        request.data(), saturated_count<std::uint16_t>(request.size()), response.data(), &length);
    return reply<DiagServices::Debug::Output, Errors>(
        "DiagServices_impl::Debug = ", result,
        [&] {
            // This trims the buffer to the reported length, for example 37 bytes out of 4096. A
            // length above 4096 would make resize pad with zeros instead; fits(length,
            // kDebugCapacity) is the bound passed to reply alongside this lambda.
            response.resize(length);
            return DiagServices::Debug::Output{std::move(response)};
        },
        fits(length, kDebugCapacity));
}

eb::com::Future<DiagServices::GetIdentityHash::Output> DiagServices_impl::GetIdentityHash(
    const Hash& challenge) {
    // The record is value-initialized, so the hash starts as 16 zero bytes; the core writes into
    // it and the lambda returns a copy.
    DiagServices::GetIdentityHash::Output output{};
    const Qiva_result result = core_->GetIdentityHash(output.identityHash.data(), challenge.data());
    return reply<DiagServices::GetIdentityHash::Output, Errors>(
        "DiagServices_impl::GetIdentityHash = ", result, [&] { return output; });
}

eb::com::Future<DiagServices::GetKeyList::Output> DiagServices_impl::GetKeyList() {
    Bytes buffer(kListCapacity, 0);
    // This goes in as 1024 and comes back as the bytes written, for example 12 for three key-list
    // records of 4 bytes, which decode to three KeyListEntry values.
    std::uint32_t length = kListCapacity;
    const Qiva_result result = core_->GetKeyList(&length, buffer.data());
    return reply<DiagServices::GetKeyList::Output, Errors>(
        "DiagServices_impl::GetKeyList = ", result,
        [&] {
            return DiagServices::GetKeyList::Output{
                decode_core_list<KeyListEntry>(buffer, length, kKeyListRecordSize)};
        },
        fits(length, kListCapacity));
}

eb::com::Future<DiagServices::GetMissingKeyList::Output> DiagServices_impl::GetMissingKeyList() {
    Bytes buffer(kListCapacity, 0);
    std::uint32_t length = kListCapacity;
    const Qiva_result result = core_->GetMissingKeyList(&length, buffer.data());
    return reply<DiagServices::GetMissingKeyList::Output, Errors>(
        "DiagServices_impl::GetMissingKeyList = ", result,
        [&] {
            // With 2-byte records, a reported length of 7 decodes 6 bytes into three type ids and
            // ignores the last byte.
            return DiagServices::GetMissingKeyList::Output{
                decode_core_list<std::uint16_t>(buffer, length, kTypeIdRecordSize)};
        },
        fits(length, kListCapacity));
}

eb::com::Future<DiagServices::GetPssHash::Output> DiagServices_impl::GetPssHash() {
    DiagServices::GetPssHash::Output output{};
    const Qiva_result result = core_->GetPssHash(output.pssHash.data());
    return reply<DiagServices::GetPssHash::Output, Errors>(
        "DiagServices_impl::GetPssHash = ", result, [&] { return output; });
}

eb::com::Future<DiagServices::GetStatus::Output> DiagServices_impl::GetStatus() {
    // The status is zeroed first, so any field the core leaves unwritten goes out as 0.
    Qiva_status status{};
    const Qiva_result result = core_->GetStatus(&status);
    return reply<DiagServices::GetStatus::Output, Errors>(
        "DiagServices_impl::GetStatus = ", result, [&] {
            StatusRecord record{};
            record.structureVersion = status.structure_version;
            record.formatByte = status.format;
            // flags and reserved form the nested StatusFlags record, and the three attribute bytes
            // fill the array in the order 1, 2, 3.
            record.flags = StatusFlags{status.flags, status.reserved};
            record.containerAttributes = {status.container_attribute_1,
                                          status.container_attribute_2,
                                          status.container_attribute_3};
            record.containerAttributeWord = status.container_attribute_word;
            return DiagServices::GetStatus::Output{record};
        });
}

eb::com::Future<DiagServices::GetTrainingCounter::Output> DiagServices_impl::GetTrainingCounter() {
    DiagServices::GetTrainingCounter::Output output{};
    const Qiva_result result = core_->GetTrainingCounter(&output.trainingCounter);
    return reply<DiagServices::GetTrainingCounter::Output, Errors>(
        "DiagServices_impl::GetTrainingCounter = ", result, [&] { return output; });
}

eb::com::Future<DiagServices::GetQivaVIN::Output> DiagServices_impl::GetQivaVIN() {
    DiagServices::GetQivaVIN::Output output{};
    // The core's method for this is GetVIN; it writes the 17 VIN bytes straight into output.vin.
    const Qiva_result result = core_->GetVIN(output.vin.data());
    return reply<DiagServices::GetQivaVIN::Output, Errors>(
        "DiagServices_impl::GetQivaVIN = ", result, [&] { return output; });
}

eb::com::Future<void> DiagServices_impl::HandleDlc(const Bytes& container) {
    // The size is clamped to uint32, so a container larger than 4294967295 bytes is reported to
    // the core as exactly that maximum.
    const Qiva_result result =
        core_->HandleDlc(container.data(), saturated_count<std::uint32_t>(container.size()));
    return reply<void, Errors>("DiagServices_impl::HandleDlc = ", result, no_output);
}

}  // namespace qiva::interfaces::diagservices
