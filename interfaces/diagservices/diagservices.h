// The DiagServices interface: the diagnostic functions of the key-management core for other
// applications, as ten methods with typed arguments. Everything a client relies on is here:
// service id, port description, method ids, argument and reply records (their wire layout
// follows from the types: big-endian, 32-bit length fields around arrays, vectors and nested
// records), error classes with codes and texts, and the published per-method error lists.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/skeleton.h"
#include "interfaces/common/qiva_error.h"
#include "platform/com/future.h"

namespace qiva::interfaces::diagservices {

using Hash = std::array<std::uint8_t, 16>;
using Vin = std::array<std::uint8_t, 17>;
using Bytes = std::vector<std::uint8_t>;

// One stored item: 8 bytes on the wire (length field 4, type id, version).
struct KeyListEntry {
    std::uint16_t typeId;
    std::uint16_t version;
    // Both fields are big-endian uint16, and members() lists them in wire order, so an entry with
    // type id 0x0102 and version 3 goes out as the length field followed by 01 02 00 03.
    static constexpr auto members() {
        return std::make_tuple(&KeyListEntry::typeId, &KeyListEntry::version);
    }
};

// These two bytes get a length field of their own because they are a separate record rather than
// two plain bytes of StatusRecord. GetStatus fills flags and then reserved from the core's status,
// in that order.
struct StatusFlags {
    std::uint8_t flags;
    std::uint8_t reserved;
    static constexpr auto members() {
        return std::make_tuple(&StatusFlags::flags, &StatusFlags::reserved);
    }
};

// 17 bytes after its length field: version, format, flags (length field 2, 2 bytes),
// container attributes (length field 3, 3 bytes), attribute word.
struct StatusRecord {
    // GetStatus copies this and every other field here unchanged from the core's status, with no
    // check or translation on the way.
    std::uint8_t structureVersion;
    std::uint8_t formatByte;
    StatusFlags flags;
    // A fixed-size array still carries a 32-bit length field on this interface, holding 3. The
    // packed layout the implementation uses for the core's lists is the one that drops such
    // fields.
    std::array<std::uint8_t, 3> containerAttributes;
    std::uint16_t containerAttributeWord;
    // The tuple order is the wire order and gives the 17 bytes as 1 + 1 + (4 + 2) + (4 + 3) + 2.
    // Reordering or adding a member changes the layout every client decodes.
    static constexpr auto members() {
        return std::make_tuple(&StatusRecord::structureVersion, &StatusRecord::formatByte,
                               &StatusRecord::flags, &StatusRecord::containerAttributes,
                               &StatusRecord::containerAttributeWord);
    }
};

// There are no data members, only static constants and nested types read by the skeleton below and
// by DiagServices_impl, so nothing here exists per instance.
struct DiagServices {
    static constexpr const char* service_id = "qiva::interfaces::diagservices::DiagServices";
    // 10 methods (upper 16 bits), 0 events (lower 16 bits).
    static constexpr std::uint32_t port_description = 0x000A0000;

    // Method ids follow the alphabetical order of the method names.
    struct CheckVerificationHash {
        // CheckVerificationHash has no Output record, so success is an empty reply and its
        // skeleton method returns Future<void>.
        static constexpr std::uint16_t method_id = 0;
        // Every code in a declared list has an error class below whose Qiva_error argument is that
        // number; for example, 33 is QIVA_ERROR_DLC_VERIFICATION_MISMATCH. The array size must
        // equal the count of entries, since a larger size pads with 0, a code that no class
        // carries.
        static constexpr std::array<std::int32_t, 8> declared_errors{1, 21, 23, 33, 50, 51, 53, 54};
    };
    struct Debug {
        static constexpr std::uint16_t method_id = 1;
        struct Output {
            // This is variable length: a 32-bit length field and then the bytes. DiagServices_impl
            // trims it to the length the core reports.
            Bytes response;
            static constexpr auto members() { return std::make_tuple(&Output::response); }
        };
        // Debug is the only method whose list holds 28, NVM_WRITE_FAILED. Code 24,
        // PRECONDITION_NOT_MET, appears here and for GetIdentityHash.
        static constexpr std::array<std::int32_t, 7> declared_errors{1, 23, 24, 28, 50, 51, 53};
    };
    struct GetIdentityHash {
        static constexpr std::uint16_t method_id = 2;
        struct Output {
            // The core writes this directly into the record, using the caller's 16-byte challenge.
            // As a fixed array it goes out as a length field holding 16, followed by the bytes.
            Hash identityHash;
            static constexpr auto members() { return std::make_tuple(&Output::identityHash); }
        };
        static constexpr std::array<std::int32_t, 8> declared_errors{1, 21, 23, 24, 50, 51, 53, 54};
    };
    struct GetKeyList {
        static constexpr std::uint16_t method_id = 3;
        struct Output {
            // On the wire this is a 32-bit length field and then 8 bytes per entry, so three
            // entries take 4 + 24 = 28 bytes. The core's own list packs 4 bytes per entry, and the
            // implementation decodes that form.
            std::vector<KeyListEntry> keyList;
            static constexpr auto members() { return std::make_tuple(&Output::keyList); }
        };
        static constexpr std::array<std::int32_t, 2> declared_errors{1, 23};
    };
    struct GetMissingKeyList {
        static constexpr std::uint16_t method_id = 4;
        struct Output {
            // These are bare type ids, 2 bytes each, after the vector's length field: ids 0x0010
            // and 0x0020 go out as the length field followed by 00 10 00 20.
            std::vector<std::uint16_t> missingKeyList;
            static constexpr auto members() { return std::make_tuple(&Output::missingKeyList); }
        };
        static constexpr std::array<std::int32_t, 2> declared_errors{1, 23};
    };
    struct GetPssHash {
        static constexpr std::uint16_t method_id = 5;
        struct Output {
            // The core fills this with no input from the caller, unlike identityHash, which takes
            // a challenge.
            Hash pssHash;
            static constexpr auto members() { return std::make_tuple(&Output::pssHash); }
        };
        static constexpr std::array<std::int32_t, 7> declared_errors{1, 21, 23, 50, 51, 53, 54};
    };
    struct GetStatus {
        static constexpr std::uint16_t method_id = 6;
        struct Output {
            StatusRecord status;
            static constexpr auto members() { return std::make_tuple(&Output::status); }
        };
        // GENERAL is the only published error for GetStatus, while every other getter without
        // arguments also lists BUSY (23).
        static constexpr std::array<std::int32_t, 1> declared_errors{1};
    };
    struct GetTrainingCounter {
        static constexpr std::uint16_t method_id = 7;
        // Two bytes on the wire, no length field.
        struct Output {
            // The counter is big-endian, so a value of 300 goes out as 01 2C.
            std::uint16_t trainingCounter;
            static constexpr auto members() { return std::make_tuple(&Output::trainingCounter); }
        };
        static constexpr std::array<std::int32_t, 2> declared_errors{1, 23};
    };
    struct GetQivaVIN {
        // The wire carries this number, not the name, so 8 is what clients call. It follows
        // GetTrainingCounter's 7 and precedes HandleDlc's 9.
        static constexpr std::uint16_t method_id = 8;
        struct Output {
            // The 17 bytes follow a length field holding 17. DiagServices_impl has the core write
            // them in place through vin.data().
            Vin vin;
            static constexpr auto members() { return std::make_tuple(&Output::vin); }
        };
        static constexpr std::array<std::int32_t, 2> declared_errors{1, 23};
    };
    struct HandleDlc {
        // HandleDlc takes the container as one byte vector and, like CheckVerificationHash,
        // answers success with an empty reply.
        static constexpr std::uint16_t method_id = 9;
        // No published list: the container, configuration and storage classes (29 to 42)
        // exist for its results.
        static constexpr std::array<std::int32_t, 0> declared_errors{};
    };

    // Each class fixes its numeric code through the Qiva_error argument and its text as
    // DiagServices::NAME::code. DiagServices_impl asserts at compile time that every code equals
    // the core constant of the same name.
    class QIVA_ERROR_GENERAL final : public Qiva_error<1> {
    public:
        QIVA_ERROR_GENERAL() : Qiva_error("DiagServices::QIVA_ERROR_GENERAL::1") {}
    };
    class QIVA_ERROR_TYPEID_NOT_SUPPORTED final : public Qiva_error<21> {
    public:
        QIVA_ERROR_TYPEID_NOT_SUPPORTED()
            : Qiva_error("DiagServices::QIVA_ERROR_TYPEID_NOT_SUPPORTED::21") {}
    };
    class QIVA_ERROR_BUSY final : public Qiva_error<23> {
    public:
        QIVA_ERROR_BUSY() : Qiva_error("DiagServices::QIVA_ERROR_BUSY::23") {}
    };
    class QIVA_ERROR_PRECONDITION_NOT_MET final : public Qiva_error<24> {
    public:
        QIVA_ERROR_PRECONDITION_NOT_MET()
            : Qiva_error("DiagServices::QIVA_ERROR_PRECONDITION_NOT_MET::24") {}
    };
    class QIVA_ERROR_NVM_WRITE_FAILED final : public Qiva_error<28> {
    public:
        QIVA_ERROR_NVM_WRITE_FAILED()
            : Qiva_error("DiagServices::QIVA_ERROR_NVM_WRITE_FAILED::28") {}
    };
    class QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED final : public Qiva_error<29> {
    public:
        QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED()
            : Qiva_error("DiagServices::QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED::29") {}
    };
    class QIVA_ERROR_DLC_INVALID_MAC final : public Qiva_error<30> {
    public:
        QIVA_ERROR_DLC_INVALID_MAC() : Qiva_error("DiagServices::QIVA_ERROR_DLC_INVALID_MAC::30") {}
    };
    class QIVA_ERROR_DLC_MALFORMATTED final : public Qiva_error<31> {
    public:
        QIVA_ERROR_DLC_MALFORMATTED()
            : Qiva_error("DiagServices::QIVA_ERROR_DLC_MALFORMATTED::31") {}
    };
    class QIVA_ERROR_DLC_DEPRECATED final : public Qiva_error<32> {
    public:
        QIVA_ERROR_DLC_DEPRECATED() : Qiva_error("DiagServices::QIVA_ERROR_DLC_DEPRECATED::32") {}
    };
    class QIVA_ERROR_DLC_VERIFICATION_MISMATCH final : public Qiva_error<33> {
    public:
        QIVA_ERROR_DLC_VERIFICATION_MISMATCH()
            : Qiva_error("DiagServices::QIVA_ERROR_DLC_VERIFICATION_MISMATCH::33") {}
    };
    class QIVA_ERROR_DLC_UNSUPPORTED_VERSION final : public Qiva_error<34> {
    public:
        QIVA_ERROR_DLC_UNSUPPORTED_VERSION()
            : Qiva_error("DiagServices::QIVA_ERROR_DLC_UNSUPPORTED_VERSION::34") {}
    };
    class QIVA_ERROR_DLC_KEYGENUS_NOT_DERIVABLE final : public Qiva_error<35> {
    public:
        QIVA_ERROR_DLC_KEYGENUS_NOT_DERIVABLE()
            : Qiva_error("DiagServices::QIVA_ERROR_DLC_KEYGENUS_NOT_DERIVABLE::35") {}
    };
    class QIVA_ERROR_DLC_MISSING_KEY final : public Qiva_error<36> {
    public:
        QIVA_ERROR_DLC_MISSING_KEY() : Qiva_error("DiagServices::QIVA_ERROR_DLC_MISSING_KEY::36") {}
    };
    // Codes jump from 36 to 40: 37 to 39 have no class here, so Errors holds no entry for them.
    class QIVA_ERROR_CONFIG_NVM_RAM_BUFFER_SIZE_TOO_SMALL final : public Qiva_error<40> {
    public:
        QIVA_ERROR_CONFIG_NVM_RAM_BUFFER_SIZE_TOO_SMALL()
            : Qiva_error("DiagServices::QIVA_ERROR_CONFIG_NVM_RAM_BUFFER_SIZE_TOO_SMALL::40") {}
    };
    class QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL final : public Qiva_error<41> {
    public:
        QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL()
            : Qiva_error("DiagServices::QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL::41") {}
    };
    class QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED final : public Qiva_error<42> {
    public:
        QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED()
            : Qiva_error("DiagServices::QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED::42") {}
    };
    // Codes from 50 up are the crypto classes. Code 54 is published only for
    // CheckVerificationHash, GetIdentityHash and GetPssHash, while Debug lists 53 without 54.
    class QIVA_ERROR_CRYPTO_E_BUSY final : public Qiva_error<50> {
    public:
        QIVA_ERROR_CRYPTO_E_BUSY() : Qiva_error("DiagServices::QIVA_ERROR_CRYPTO_E_BUSY::50") {}
    };
    class QIVA_ERROR_CRYPTO_E_QUEUE_FULL final : public Qiva_error<51> {
    public:
        QIVA_ERROR_CRYPTO_E_QUEUE_FULL()
            : Qiva_error("DiagServices::QIVA_ERROR_CRYPTO_E_QUEUE_FULL::51") {}
    };
    class QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL final : public Qiva_error<53> {
    public:
        QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL()
            : Qiva_error("DiagServices::QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL::53") {}
    };
    class QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH final : public Qiva_error<54> {
    public:
        QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH()
            : Qiva_error("DiagServices::QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH::54") {}
    };

    using Errors =
        Error_table<QIVA_ERROR_GENERAL, QIVA_ERROR_TYPEID_NOT_SUPPORTED, QIVA_ERROR_BUSY,
                    QIVA_ERROR_PRECONDITION_NOT_MET, QIVA_ERROR_NVM_WRITE_FAILED,
                    QIVA_ERROR_PERSIST_KEY_STORAGE_FAILED, QIVA_ERROR_DLC_INVALID_MAC,
                    QIVA_ERROR_DLC_MALFORMATTED, QIVA_ERROR_DLC_DEPRECATED,
                    QIVA_ERROR_DLC_VERIFICATION_MISMATCH, QIVA_ERROR_DLC_UNSUPPORTED_VERSION,
                    QIVA_ERROR_DLC_KEYGENUS_NOT_DERIVABLE, QIVA_ERROR_DLC_MISSING_KEY,
                    QIVA_ERROR_CONFIG_NVM_RAM_BUFFER_SIZE_TOO_SMALL,
                    QIVA_ERROR_CONFIG_MAX_DLC_LENGTH_TOO_SMALL,
                    QIVA_ERROR_CONFIG_TYPEID_NOT_CONFIGURED, QIVA_ERROR_CRYPTO_E_BUSY,
                    QIVA_ERROR_CRYPTO_E_QUEUE_FULL, QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL,
                    QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH>;
};

namespace skeleton {

// Implementations derive from this and override the ten pure methods. The constructor hands the
// base method_table(this), which binds every method id to the override that answers it.
class DiagServicesSkeleton : public ara::com::internal::skeleton::Skeleton<DiagServices> {
public:
    // DiagServices_impl passes Method_call_processing_mode::sequential here; instance is moved
    // into the base.
    DiagServicesSkeleton(eb::com::runtime::Instance_id instance,
                         ac::com::cpp_binding::Method_call_processing_mode mode)
        : Skeleton(std::move(instance), mode, method_table(this)) {}

    // The two methods without an Output record, CheckVerificationHash and HandleDlc, return
    // Future<void>; the rest resolve to their Output record.
    virtual eb::com::Future<void> CheckVerificationHash(const Hash& hash) = 0;
    virtual eb::com::Future<DiagServices::Debug::Output> Debug(const Bytes& request) = 0;
    virtual eb::com::Future<DiagServices::GetIdentityHash::Output> GetIdentityHash(
        const Hash& challenge) = 0;
    virtual eb::com::Future<DiagServices::GetKeyList::Output> GetKeyList() = 0;
    virtual eb::com::Future<DiagServices::GetMissingKeyList::Output> GetMissingKeyList() = 0;
    virtual eb::com::Future<DiagServices::GetPssHash::Output> GetPssHash() = 0;
    virtual eb::com::Future<DiagServices::GetStatus::Output> GetStatus() = 0;
    virtual eb::com::Future<DiagServices::GetTrainingCounter::Output> GetTrainingCounter() = 0;
    virtual eb::com::Future<DiagServices::GetQivaVIN::Output> GetQivaVIN() = 0;
    virtual eb::com::Future<void> HandleDlc(const Bytes& container) = 0;

private:
    // Each entry pairs a method id from DiagServices with the matching pure method. Adding a
    // method needs a new id, a new declaration above and a line here, and the method count of 10
    // in port_description must follow.
    static std::vector<ac::com::cpp_binding::skeleton::Method_binding> method_table(
        DiagServicesSkeleton* self) {
        using ac::com::cpp_binding::skeleton::bind_method;
        using S = DiagServicesSkeleton;
        using I = DiagServices;
        return {
            bind_method(I::CheckVerificationHash::method_id, self, &S::CheckVerificationHash),
            bind_method(I::Debug::method_id, self, &S::Debug),
            bind_method(I::GetIdentityHash::method_id, self, &S::GetIdentityHash),
            bind_method(I::GetKeyList::method_id, self, &S::GetKeyList),
            bind_method(I::GetMissingKeyList::method_id, self, &S::GetMissingKeyList),
            bind_method(I::GetPssHash::method_id, self, &S::GetPssHash),
            bind_method(I::GetStatus::method_id, self, &S::GetStatus),
            bind_method(I::GetTrainingCounter::method_id, self, &S::GetTrainingCounter),
            bind_method(I::GetQivaVIN::method_id, self, &S::GetQivaVIN),
            bind_method(I::HandleDlc::method_id, self, &S::HandleDlc),
        };
    }
};

}  // namespace skeleton
}  // namespace qiva::interfaces::diagservices
