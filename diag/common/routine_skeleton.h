// The generated skeleton shape shared by every UDS routine service: Cancel, RequestResults and
// Start (method ids in alphabetical order), three methods and no events. An interface supplies
// its ids, its RequestResults::Output record and the arguments of Start after the
// meta-information map.
#pragma once

#include <cstdint>
#include <utility>

#include "binding/method_call_processing_mode.h"
#include "binding/skeleton.h"
#include "platform/com/future.h"

namespace zet::services::diag {

using Meta_info = ac::com::cpp_binding::skeleton::Meta_info;

struct Routine_method_id {
    static constexpr std::uint16_t Cancel = 0;
    static constexpr std::uint16_t RequestResults = 1;
    static constexpr std::uint16_t Start = 2;
};

// Three methods (bits 16 to 31), no events.
inline constexpr std::uint32_t routine_port_description = 0x30000;

template <typename Interface, typename... Start_args>
class Routine_skeleton : public ara::com::internal::skeleton::Skeleton<Interface> {
public:
    using Service_interface = Interface;
    using Output = typename Interface::RequestResults::Output;

    virtual eb::com::Future<void> Cancel(const Meta_info& meta) = 0;
    virtual eb::com::Future<Output> RequestResults(const Meta_info& meta) = 0;
    virtual eb::com::Future<void> Start(const Meta_info& meta, const Start_args&... arguments) = 0;

protected:
    Routine_skeleton(eb::com::runtime::Instance_id instance,
                     ac::com::cpp_binding::Method_call_processing_mode mode)
        : ara::com::internal::skeleton::Skeleton<Interface>(
              std::move(instance), mode,
              {ac::com::cpp_binding::skeleton::bind_method(Routine_method_id::Cancel, this,
                                                           &Routine_skeleton::Cancel),
               ac::com::cpp_binding::skeleton::bind_method(Routine_method_id::RequestResults, this,
                                                           &Routine_skeleton::RequestResults),
               ac::com::cpp_binding::skeleton::bind_method(Routine_method_id::Start, this,
                                                           &Routine_skeleton::Start)}) {}
};

}  // namespace zet::services::diag
