// TypeIdAccess over the core: each method is one synchronous core call with the type id, one
// log line and either the item read or this interface's error for the core's result code.
#pragma once

#include <cstdint>

#include "core/lib_qiva.h"
#include "interfaces/typeidaccess/typeidaccess.h"

namespace qiva::interfaces::typeidaccess {

class Typeidaccess_impl final : public skeleton::TypeIdAccessSkeleton {
public:
    // Not offered yet; the owner offers and withdraws. `core` must outlive the object.
    Typeidaccess_impl(eb::com::runtime::Instance_id instance, Lib_qiva_interface& core);
    ~Typeidaccess_impl() override;
    Typeidaccess_impl(const Typeidaccess_impl&) = delete;
    Typeidaccess_impl& operator=(const Typeidaccess_impl&) = delete;

    eb::com::Future<TypeIdAccess::GetCertificate::Output> GetCertificate(
        const std::uint16_t& typeId) override;
    eb::com::Future<TypeIdAccess::GetData::Output> GetData(const std::uint16_t& typeId) override;
    eb::com::Future<TypeIdAccess::GetKey::Output> GetKey(const std::uint16_t& typeId) override;
    eb::com::Future<TypeIdAccess::GetMetaData::Output> GetMetaData(
        const std::uint16_t& typeId) override;
    eb::com::Future<void> IsTypeIdReady(const std::uint16_t& typeId) override;

private:
    Lib_qiva_interface* core_;
};

}  // namespace qiva::interfaces::typeidaccess
