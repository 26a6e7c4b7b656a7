// The OperationCycle interface: offered by the diagnostic event manager, consumed by the
// daemon, which waits for its State field to read 0 before it sends diagnostic events. The
// field has a getter (method 0), a setter (method 1) and a notifier (event 0).
#pragma once

#include <cstdint>
#include <utility>

#include "binding/proxy.h"
#include "binding/proxy_field.h"
#include "binding/skeleton.h"
#include "binding/skeleton_field.h"
#include "interfaces/dem/dem_types.h"

namespace ac::dm::dem {

struct OperationCycle {
    static constexpr const char* service_id = "ac::dm::dem::OperationCycle";
    // 2 methods (upper 16 bits), 1 event (lower 16 bits).
    static constexpr std::uint32_t port_description = 0x00020001;
    static constexpr ac::com::cpp_binding::proxy::Field_ids State_ids{0, 1, 0};
};

namespace skeleton {

class OperationCycleSkeleton : public ara::com::internal::skeleton::Skeleton<OperationCycle> {
public:
    using State_type = types::OperationCycleStateType;
    using State_value = ac::com::cpp_binding::skeleton::Field_value<State_type>;

    // The field must be given a value (State.Update) before the instance is offered.
    OperationCycleSkeleton(eb::com::runtime::Instance_id instance,
                           ac::com::cpp_binding::Method_call_processing_mode mode)
        : Skeleton(std::move(instance), mode,
                   {ac::com::cpp_binding::skeleton::field_getter<State_type>(
                        OperationCycle::State_ids.getter, [this] { return State.Get(); }),
                    ac::com::cpp_binding::skeleton::field_setter<State_type>(
                        *OperationCycle::State_ids.setter,
                        [this](const State_type& value) { return State.Set(value); })}) {
        add_field(State);
    }
    ~OperationCycleSkeleton() override {
        if (port().is_offered()) {
            StopOfferService();
        }
    }

    ac::com::cpp_binding::skeleton::Skeleton_field<State_type> State{
        *this, OperationCycle::State_ids.notifier};
};

}  // namespace skeleton

namespace proxy {

class OperationCycleProxy : public ara::com::internal::proxy::Proxy<OperationCycle> {
public:
    explicit OperationCycleProxy(const HandleType& handle) : Proxy(handle) {}

    ac::com::cpp_binding::proxy::Field<types::OperationCycleStateType> State{
        *this, OperationCycle::State_ids};
};

}  // namespace proxy
}  // namespace ac::dm::dem
