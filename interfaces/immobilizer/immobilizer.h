// The Immobilizer interface: offered by the vehicle's immobilizer, consumed by the daemon for
// the VIN in its `info` field. Two fields without setter, each with a getter and a notifier:
// `info` (getter method 0, event 0) and `notifications` (getter method 1, event 1). Their
// values are vectors of tag-length-value structures.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "binding/immobilizer_datatypes.h"
#include "binding/proxy.h"
#include "binding/proxy_field.h"
#include "binding/skeleton.h"
#include "binding/skeleton_field.h"

namespace zet::services::immobilizer {

struct Immobilizer {
    static constexpr const char* service_id = "zet::services::immobilizer::Immobilizer";
    // 2 methods (upper 16 bits), 2 events (lower 16 bits).
    static constexpr std::uint32_t port_description = 0x00020002;
    static constexpr ac::com::cpp_binding::proxy::Field_ids info_ids{0, std::nullopt, 0};
    static constexpr ac::com::cpp_binding::proxy::Field_ids notifications_ids{1, std::nullopt, 1};
    using Info = std::vector<datatypes::DT_info_struct>;
    using Notifications = std::vector<datatypes::DT_notifications_struct>;
};

namespace skeleton {

class ImmobilizerSkeleton : public ara::com::internal::skeleton::Skeleton<Immobilizer> {
public:
    // Both fields must be given a value (Update) before the instance is offered.
    ImmobilizerSkeleton(eb::com::runtime::Instance_id instance,
                        ac::com::cpp_binding::Method_call_processing_mode mode)
        : Skeleton(std::move(instance), mode,
                   {ac::com::cpp_binding::skeleton::field_getter<Immobilizer::Info>(
                        Immobilizer::info_ids.getter, [this] { return info.Get(); }),
                    ac::com::cpp_binding::skeleton::field_getter<Immobilizer::Notifications>(
                        Immobilizer::notifications_ids.getter,
                        [this] { return notifications.Get(); })}) {
        add_field(info);
        add_field(notifications);
    }
    ~ImmobilizerSkeleton() override {
        if (port().is_offered()) {
            StopOfferService();
        }
    }

    ac::com::cpp_binding::skeleton::Skeleton_field<Immobilizer::Info> info{
        *this, Immobilizer::info_ids.notifier};
    ac::com::cpp_binding::skeleton::Skeleton_field<Immobilizer::Notifications> notifications{
        *this, Immobilizer::notifications_ids.notifier};
};

}  // namespace skeleton

namespace proxy {

class ImmobilizerProxy : public ara::com::internal::proxy::Proxy<Immobilizer> {
public:
    explicit ImmobilizerProxy(const HandleType& handle) : Proxy(handle) {}

    ac::com::cpp_binding::proxy::Field<Immobilizer::Info> info{*this, Immobilizer::info_ids};
    ac::com::cpp_binding::proxy::Field<Immobilizer::Notifications> notifications{
        *this, Immobilizer::notifications_ids};
};

}  // namespace proxy
}  // namespace zet::services::immobilizer
