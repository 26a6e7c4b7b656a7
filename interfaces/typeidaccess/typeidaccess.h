// The TypeIdAccess interface: what the key store holds for one type id (certificate, data,
// key material, metadata, readiness). Everything a client relies on is here: service id, port
// description, method ids, reply records, error classes with codes and texts, and the
// published per-method error lists.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/skeleton.h"
#include "interfaces/common/qiva_error.h"
#include "platform/com/future.h"

namespace qiva::interfaces::typeidaccess {

using Bytes = std::vector<std::uint8_t>;

// There are no data members; TypeIdAccessSkeleton below reads these constants and types. Codes 1,
// 21, 23, 50 and 51 share their numbers and names with DiagServices, but the classes are separate
// and their texts start with TypeIdAccess.
struct TypeIdAccess {
    static constexpr const char* service_id = "qiva::interfaces::typeidaccess::TypeIdAccess";
    // 5 methods (upper 16 bits), 0 events (lower 16 bits).
    static constexpr std::uint32_t port_description = 0x00050000;

    // Every request is the type id as a big-endian uint16. Method ids follow the
    // alphabetical order of the method names.
    struct GetCertificate {
        static constexpr std::uint16_t method_id = 0;
        struct Output {
            Bytes certificate;
            static constexpr auto members() { return std::make_tuple(&Output::certificate); }
        };
        // GetCertificate, GetData and GetKey publish the same eight codes, and 27,
        // UNEXPECTED_GENUS, belongs only to these three.
        static constexpr std::array<std::int32_t, 8> declared_errors{1, 20, 21, 22, 23, 27, 50, 51};
    };
    struct GetData {
        static constexpr std::uint16_t method_id = 1;
        struct Output {
            Bytes data;
            static constexpr auto members() { return std::make_tuple(&Output::data); }
        };
        static constexpr std::array<std::int32_t, 8> declared_errors{1, 20, 21, 22, 23, 27, 50, 51};
    };
    struct GetKey {
        static constexpr std::uint16_t method_id = 2;
        struct Output {
            Bytes key;
            // Traced as its length only.
            static constexpr bool key_material = true;
            // Only the key vector is listed for serialization; key_material is a static constant
            // and adds nothing to the reply's bytes.
            static constexpr auto members() { return std::make_tuple(&Output::key); }
        };
        static constexpr std::array<std::int32_t, 8> declared_errors{1, 20, 21, 22, 23, 27, 50, 51};
    };
    struct GetMetaData {
        static constexpr std::uint16_t method_id = 3;
        // 4 bytes on the wire, no length field.
        struct Output {
            // The big-endian version comes first, then the two single bytes: version 2, attributes
            // 0x01 and genus 5 go out as 00 02 01 05.
            std::uint16_t version;
            std::uint8_t attributes;
            std::uint8_t genus;
            static constexpr auto members() {
                return std::make_tuple(&Output::version, &Output::attributes, &Output::genus);
            }
        };
        // Unlike the three getters above, the metadata lookup publishes only GENERAL,
        // INVALID_TYPEID and BUSY, with no 21, 22 or 27.
        static constexpr std::array<std::int32_t, 3> declared_errors{1, 20, 23};
    };
    struct IsTypeIdReady {
        // IsTypeIdReady lists 22, CORRUPTED_KEY_DATA, but neither 21 nor 27.
        static constexpr std::uint16_t method_id = 4;
        // An empty reply on success; there is no boolean.
        static constexpr std::array<std::int32_t, 4> declared_errors{1, 20, 22, 23};
    };

    // Each class fixes its code through the Qiva_error argument and its text as
    // TypeIdAccess::NAME::code, and Errors below holds all eight.
    class QIVA_ERROR_GENERAL final : public Qiva_error<1> {
    public:
        QIVA_ERROR_GENERAL() : Qiva_error("TypeIdAccess::QIVA_ERROR_GENERAL::1") {}
    };
    // Code 20 exists only on this interface; DiagServices has no INVALID_TYPEID class.
    class QIVA_ERROR_INVALID_TYPEID final : public Qiva_error<20> {
    public:
        QIVA_ERROR_INVALID_TYPEID() : Qiva_error("TypeIdAccess::QIVA_ERROR_INVALID_TYPEID::20") {}
    };
    class QIVA_ERROR_TYPEID_NOT_SUPPORTED final : public Qiva_error<21> {
    public:
        QIVA_ERROR_TYPEID_NOT_SUPPORTED()
            : Qiva_error("TypeIdAccess::QIVA_ERROR_TYPEID_NOT_SUPPORTED::21") {}
    };
    class QIVA_ERROR_CORRUPTED_KEY_DATA final : public Qiva_error<22> {
    public:
        QIVA_ERROR_CORRUPTED_KEY_DATA()
            : Qiva_error("TypeIdAccess::QIVA_ERROR_CORRUPTED_KEY_DATA::22") {}
    };
    class QIVA_ERROR_BUSY final : public Qiva_error<23> {
    public:
        QIVA_ERROR_BUSY() : Qiva_error("TypeIdAccess::QIVA_ERROR_BUSY::23") {}
    };
    class QIVA_ERROR_UNEXPECTED_GENUS final : public Qiva_error<27> {
    public:
        QIVA_ERROR_UNEXPECTED_GENUS()
            : Qiva_error("TypeIdAccess::QIVA_ERROR_UNEXPECTED_GENUS::27") {}
    };
    class QIVA_ERROR_CRYPTO_E_BUSY final : public Qiva_error<50> {
    public:
        QIVA_ERROR_CRYPTO_E_BUSY() : Qiva_error("TypeIdAccess::QIVA_ERROR_CRYPTO_E_BUSY::50") {}
    };
    class QIVA_ERROR_CRYPTO_E_QUEUE_FULL final : public Qiva_error<51> {
    public:
        QIVA_ERROR_CRYPTO_E_QUEUE_FULL()
            : Qiva_error("TypeIdAccess::QIVA_ERROR_CRYPTO_E_QUEUE_FULL::51") {}
    };

    using Errors =
        Error_table<QIVA_ERROR_GENERAL, QIVA_ERROR_INVALID_TYPEID, QIVA_ERROR_TYPEID_NOT_SUPPORTED,
                    QIVA_ERROR_CORRUPTED_KEY_DATA, QIVA_ERROR_BUSY, QIVA_ERROR_UNEXPECTED_GENUS,
                    QIVA_ERROR_CRYPTO_E_BUSY, QIVA_ERROR_CRYPTO_E_QUEUE_FULL>;
};

namespace skeleton {

// Implementations derive from this and override the five pure methods, and method_table(this)
// binds each method id to its override.
class TypeIdAccessSkeleton : public ara::com::internal::skeleton::Skeleton<TypeIdAccess> {
public:
    TypeIdAccessSkeleton(eb::com::runtime::Instance_id instance,
                         ac::com::cpp_binding::Method_call_processing_mode mode)
        : Skeleton(std::move(instance), mode, method_table(this)) {}

    // Each method receives the decoded type id as a const reference to a uint16 and answers with a
    // Future of its Output record.
    virtual eb::com::Future<TypeIdAccess::GetCertificate::Output> GetCertificate(
        const std::uint16_t& typeId) = 0;
    virtual eb::com::Future<TypeIdAccess::GetData::Output> GetData(const std::uint16_t& typeId) = 0;
    virtual eb::com::Future<TypeIdAccess::GetKey::Output> GetKey(const std::uint16_t& typeId) = 0;
    virtual eb::com::Future<TypeIdAccess::GetMetaData::Output> GetMetaData(
        const std::uint16_t& typeId) = 0;
    // This returns Future<void>, so a caller learns the outcome only from whether the future holds
    // a value or one of the declared errors.
    virtual eb::com::Future<void> IsTypeIdReady(const std::uint16_t& typeId) = 0;

private:
    // Each entry pairs an id from TypeIdAccess with its pure method. A new method needs an id, a
    // declaration above, a line here and a method count of 6 in port_description.
    static std::vector<ac::com::cpp_binding::skeleton::Method_binding> method_table(
        TypeIdAccessSkeleton* self) {
        using ac::com::cpp_binding::skeleton::bind_method;
        using S = TypeIdAccessSkeleton;
        using I = TypeIdAccess;
        return {
            bind_method(I::GetCertificate::method_id, self, &S::GetCertificate),
            bind_method(I::GetData::method_id, self, &S::GetData),
            bind_method(I::GetKey::method_id, self, &S::GetKey),
            bind_method(I::GetMetaData::method_id, self, &S::GetMetaData),
            bind_method(I::IsTypeIdReady::method_id, self, &S::IsTypeIdReady),
        };
    }
};

}  // namespace skeleton
}  // namespace qiva::interfaces::typeidaccess
