/*
 * Serves the TypeIdAccess methods by forwarding each type id to the core library and turning the
 * core's result code into this interface's reply. The three byte items (certificate, data, key)
 * share read_item, which reads into a fixed-size buffer and trims it to the length the core
 * reports. Metadata and readiness call the core directly and build their outputs inline. Every
 * method makes its core call on the calling thread before it returns its future, and each passes
 * its own log prefix to reply.
 */
#include "interfaces/typeidaccess/typeidaccess_impl.h"

#include <utility>

#include "interfaces/common/core_reply.h"
#include "interfaces/common/teardown.h"

namespace qiva::interfaces::typeidaccess {

// The error classes carry the core's result codes of the same names.
static_assert(TypeIdAccess::QIVA_ERROR_GENERAL::code == QIVA_ERROR_GENERAL);
static_assert(TypeIdAccess::QIVA_ERROR_INVALID_TYPEID::code == QIVA_ERROR_INVALID_TYPEID);
static_assert(TypeIdAccess::QIVA_ERROR_TYPEID_NOT_SUPPORTED::code ==
              QIVA_ERROR_TYPEID_NOT_SUPPORTED);
static_assert(TypeIdAccess::QIVA_ERROR_CORRUPTED_KEY_DATA::code == QIVA_ERROR_CORRUPTED_KEY_DATA);
static_assert(TypeIdAccess::QIVA_ERROR_BUSY::code == QIVA_ERROR_BUSY);
static_assert(TypeIdAccess::QIVA_ERROR_UNEXPECTED_GENUS::code == QIVA_ERROR_UNEXPECTED_GENUS);
static_assert(TypeIdAccess::QIVA_ERROR_CRYPTO_E_BUSY::code == QIVA_ERROR_CRYPTO_E_BUSY);
static_assert(TypeIdAccess::QIVA_ERROR_CRYPTO_E_QUEUE_FULL::code == QIVA_ERROR_CRYPTO_E_QUEUE_FULL);

namespace {

using Errors = TypeIdAccess::Errors;

// Size of the buffer each read_item call allocates, and the length it offers the core through the
// in/out length argument.
constexpr std::uint32_t kItemCapacity = 1024;

using Item_reader = Qiva_result (Lib_qiva_interface::*)(std::uint16_t, std::uint32_t*,
                                                        std::uint8_t*);

// One item read into a fresh buffer; on success the reply holds exactly the bytes the core
// returned.
template <typename Output>
eb::com::Future<Output> read_item(Lib_qiva_interface& core, Item_reader read, std::uint16_t type_id,
                                  const char* log_prefix) {
    // Zero-filled so that bytes the core does not write are defined.
    Bytes item(kItemCapacity, 0);
    // The core learns the buffer's capacity from this value and leaves the item's real length in
    // it.
    std::uint32_t length = kItemCapacity;
    const Qiva_result result = (core.*read)(type_id, &length, item.data());
    // The fourth argument tells reply whether the length the core reported fits the 1024-byte
    // buffer.
    return reply<Output, Errors>(
        log_prefix, result,
        [&] {
            // Trims the buffer to the reported length, for example 1024 down to 300 bytes for a
            // 300-byte item.
            item.resize(length);
            return Output{std::move(item)};
        },
        fits(length, kItemCapacity));
}

}  // namespace

// Requests sequential method call processing from the skeleton and keeps only a pointer to the
// core, which the caller must keep alive.
Typeidaccess_impl::Typeidaccess_impl(eb::com::runtime::Instance_id instance,
                                     Lib_qiva_interface& core)
    : TypeIdAccessSkeleton(std::move(instance),
                           ac::com::cpp_binding::Method_call_processing_mode::sequential),
      core_(&core) {}

// Runs the shared teardown helper while core_ and the derived object are still intact, before the
// skeleton base is destroyed.
Typeidaccess_impl::~Typeidaccess_impl() {
    withdraw_before_destruction(*this);
}

eb::com::Future<TypeIdAccess::GetCertificate::Output> Typeidaccess_impl::GetCertificate(
    const std::uint16_t& typeId) {
    return read_item<TypeIdAccess::GetCertificate::Output>(
        *core_, &Lib_qiva_interface::GetCertificate, typeId,
        "Typeidaccess_impl::GetCertificate = ");
}

eb::com::Future<TypeIdAccess::GetData::Output> Typeidaccess_impl::GetData(
    const std::uint16_t& typeId) {
    return read_item<TypeIdAccess::GetData::Output>(*core_, &Lib_qiva_interface::GetData, typeId,
                                                    "Typeidaccess_impl::GetData = ");
}

eb::com::Future<TypeIdAccess::GetKey::Output> Typeidaccess_impl::GetKey(
    const std::uint16_t& typeId) {
    return read_item<TypeIdAccess::GetKey::Output>(*core_, &Lib_qiva_interface::GetKey, typeId,
                                                   "Typeidaccess_impl::GetKey = ");
}

eb::com::Future<TypeIdAccess::GetMetaData::Output> Typeidaccess_impl::GetMetaData(
    const std::uint16_t& typeId) {
    // Value-initialized, so any field the core leaves unwritten reads as zero.
    Qiva_key_metadata metadata{};
    const Qiva_result result = core_->GetMetaData(typeId, &metadata);
    return reply<TypeIdAccess::GetMetaData::Output, Errors>(
        "Typeidaccess_impl::GetMetaData = ", result, [&] {
            // Copies the version, attributes and genus fields of the core's metadata into the
            // reply in that order.
            return TypeIdAccess::GetMetaData::Output{metadata.version, metadata.attributes,
                                                     metadata.genus};
        });
}

// Readiness is carried only by the result code; there is no payload.
eb::com::Future<void> Typeidaccess_impl::IsTypeIdReady(const std::uint16_t& typeId) {
    const Qiva_result result = core_->IsTypeIdReady(typeId);
    return reply<void, Errors>("Typeidaccess_impl::IsTypeIdReady = ", result, no_output);
}

}  // namespace qiva::interfaces::typeidaccess
