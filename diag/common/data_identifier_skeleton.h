// The generated skeleton shape shared by every UDS data-identifier service: Cancel and Read
// (method ids in alphabetical order), two methods and no events. An interface supplies its ids
// and its Read::Output record.
#pragma once

#include <cstdint>
#include <utility>

#include "binding/method_call_processing_mode.h"
#include "binding/skeleton.h"
#include "platform/com/future.h"

namespace zet::services::diag {

using Meta_info = ac::com::cpp_binding::skeleton::Meta_info;

struct Data_identifier_method_id {
    static constexpr std::uint16_t Cancel = 0;
    static constexpr std::uint16_t Read = 1;
};

// Two methods (bits 16 to 31), no events.
inline constexpr std::uint32_t data_identifier_port_description = 0x20000;

template <typename Interface>
class Data_identifier_skeleton : public ara::com::internal::skeleton::Skeleton<Interface> {
public:
    using Service_interface = Interface;
    using Output = typename Interface::Read::Output;

    virtual eb::com::Future<void> Cancel(const Meta_info& meta) = 0;
    virtual eb::com::Future<Output> Read(const Meta_info& meta) = 0;

protected:
    Data_identifier_skeleton(eb::com::runtime::Instance_id instance,
                             ac::com::cpp_binding::Method_call_processing_mode mode)
        : ara::com::internal::skeleton::Skeleton<Interface>(
              std::move(instance), mode,
              {ac::com::cpp_binding::skeleton::bind_method(Data_identifier_method_id::Cancel, this,
                                                           &Data_identifier_skeleton::Cancel),
               ac::com::cpp_binding::skeleton::bind_method(Data_identifier_method_id::Read, this,
                                                           &Data_identifier_skeleton::Read)}) {}
};

}  // namespace zet::services::diag
