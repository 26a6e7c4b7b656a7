// The ApplServices interface as offered to ordinary applications: the verification hash of
// the key set and two events announcing type ids whose items are about to change or have
// changed. Everything a client relies on is here: service id, port description, method and
// event ids, records, error classes with their codes and texts, and the published error list.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/skeleton.h"
#include "binding/skeleton_event.h"
#include "interfaces/common/qiva_error.h"
#include "platform/com/future.h"

namespace qiva::interfaces::applservices {

struct ApplServices {
    static constexpr const char* service_id = "qiva::interfaces::applservices::ApplServices";
    // 1 method (upper 16 bits), 2 events (lower 16 bits).
    static constexpr std::uint32_t port_description = 0x00010002;

    struct GetVerificationHash {
        static constexpr std::uint16_t method_id = 0;
        struct Output {
            std::array<std::uint8_t, 16> verificationHash;
            static constexpr auto members() { return std::make_tuple(&Output::verificationHash); }
        };
        // Code 33 has a class and is answered, but is not published for this method.
        static constexpr std::array<std::int32_t, 8> declared_errors{1, 21, 23, 25, 50, 51, 53, 54};
    };

    // Event ids follow the alphabetical order of the event names.
    static constexpr std::uint16_t KeyTypeUpdatedAfterCall_id = 0;
    static constexpr std::uint16_t KeyTypeUpdatedBeforeCall_id = 1;
    using Type_id_list = std::vector<std::uint16_t>;

    class QIVA_ERROR_GENERAL final : public Qiva_error<1> {
    public:
        QIVA_ERROR_GENERAL() : Qiva_error("ApplServices::QIVA_ERROR_GENERAL::1") {}
    };
    class QIVA_ERROR_TYPEID_NOT_SUPPORTED final : public Qiva_error<21> {
    public:
        QIVA_ERROR_TYPEID_NOT_SUPPORTED()
            : Qiva_error("ApplServices::QIVA_ERROR_TYPEID_NOT_SUPPORTED::21") {}
    };
    class QIVA_ERROR_BUSY final : public Qiva_error<23> {
    public:
        QIVA_ERROR_BUSY() : Qiva_error("ApplServices::QIVA_ERROR_BUSY::23") {}
    };
    class QIVA_ERROR_SMALL_BUFFER final : public Qiva_error<25> {
    public:
        QIVA_ERROR_SMALL_BUFFER() : Qiva_error("ApplServices::QIVA_ERROR_SMALL_BUFFER::25") {}
    };
    class QIVA_ERROR_DLC_VERIFICATION_MISMATCH final : public Qiva_error<33> {
    public:
        QIVA_ERROR_DLC_VERIFICATION_MISMATCH()
            : Qiva_error("ApplServices::QIVA_ERROR_DLC_VERIFICATION_MISMATCH::33") {}
    };
    class QIVA_ERROR_CRYPTO_E_BUSY final : public Qiva_error<50> {
    public:
        QIVA_ERROR_CRYPTO_E_BUSY() : Qiva_error("ApplServices::QIVA_ERROR_CRYPTO_E_BUSY::50") {}
    };
    class QIVA_ERROR_CRYPTO_E_QUEUE_FULL final : public Qiva_error<51> {
    public:
        QIVA_ERROR_CRYPTO_E_QUEUE_FULL()
            : Qiva_error("ApplServices::QIVA_ERROR_CRYPTO_E_QUEUE_FULL::51") {}
    };
    class QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL final : public Qiva_error<53> {
    public:
        QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL()
            : Qiva_error("ApplServices::QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL::53") {}
    };
    class QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH final : public Qiva_error<54> {
    public:
        QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH()
            : Qiva_error("ApplServices::QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH::54") {}
    };

    // Every error class of the interface; any other nonzero code gets no reply.
    using Errors =
        Error_table<QIVA_ERROR_GENERAL, QIVA_ERROR_TYPEID_NOT_SUPPORTED, QIVA_ERROR_BUSY,
                    QIVA_ERROR_SMALL_BUFFER, QIVA_ERROR_DLC_VERIFICATION_MISMATCH,
                    QIVA_ERROR_CRYPTO_E_BUSY, QIVA_ERROR_CRYPTO_E_QUEUE_FULL,
                    QIVA_ERROR_CRYPTO_E_KEY_WRITE_FAIL, QIVA_ERROR_CRYPTO_E_KEY_SIZE_MISMATCH>;
};

namespace skeleton {

// One of the type-id events. The samples travel as a length field (2 x count) followed by
// the big-endian type ids; one goes out per binding entry that is 0.
class Type_id_event final
    : public ac::com::cpp_binding::skeleton::Skeleton_event<ApplServices::Type_id_list> {
public:
    using Skeleton_event::Skeleton_event;
    void send(const ApplServices::Type_id_list& type_ids) { Send(type_ids); }
};

class ApplServicesSkeleton : public ara::com::internal::skeleton::Skeleton<ApplServices> {
public:
    ApplServicesSkeleton(eb::com::runtime::Instance_id instance,
                         ac::com::cpp_binding::Method_call_processing_mode mode)
        : Skeleton(std::move(instance), mode,
                   {ac::com::cpp_binding::skeleton::bind_method(
                       ApplServices::GetVerificationHash::method_id, this,
                       &ApplServicesSkeleton::GetVerificationHash)}) {}

    virtual eb::com::Future<ApplServices::GetVerificationHash::Output> GetVerificationHash() = 0;

    Type_id_event KeyTypeUpdatedAfterCall{*this, ApplServices::KeyTypeUpdatedAfterCall_id};
    Type_id_event KeyTypeUpdatedBeforeCall{*this, ApplServices::KeyTypeUpdatedBeforeCall_id};
};

}  // namespace skeleton
}  // namespace qiva::interfaces::applservices
