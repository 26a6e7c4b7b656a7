// The server side of one service instance. A generated skeleton derives from Skeleton<Interface>
// and passes its method table; an implementation derives from the generated skeleton and
// overrides the methods. Example:
//
//   struct My_interface {
//       static constexpr const char* service_id = "my::Interface";
//       static constexpr std::uint32_t port_description = 0x20000;  // 2 methods, 0 events
//   };
//   class My_skeleton : public ara::com::internal::skeleton::Skeleton<My_interface> {
//   public:
//       My_skeleton(Instance_id instance, Method_call_processing_mode mode)
//           : Skeleton(std::move(instance), mode,
//                      {bind_method(0, this, &My_skeleton::Cancel),
//                       bind_method(1, this, &My_skeleton::Read)}) {}
//       virtual eb::com::Future<void> Cancel(const Meta_info& meta) = 0;
//       virtual eb::com::Future<Read_output> Read(const Meta_info& meta) = 0;
//   };
//
// An implementation must call StopOfferService() before it is destroyed: requests still in
// progress call its methods until then. An implementation reports a skeleton part that cannot
// be built (ac::com::Invalid_argument_exception, e.g. an empty instance id) with a
// function-try-block, and the exception is rethrown to its creator:
//
//   My_impl(Instance_id instance, ...) try : My_skeleton(instance, mode) {
//   } catch (const ac::com::Invalid_argument_exception& error) {
//       ac::com::cpp_binding::trace::service_instantiation_error(instance, error.what());
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/method_call_processing_mode.h"
#include "binding/method_impl.h"
#include "binding/trace_incident.h"
#include "platform/com/field_handler.h"
#include "platform/com/method_dispatcher.h"
#include "platform/com/pport.h"

namespace ac::com::cpp_binding::skeleton {

// The meta-information map that leads the arguments of every diagnostic method.
using Meta_info = std::map<std::string, std::string>;

// Builds one method entry of a skeleton once its dispatcher exists.
struct Method_binding {
    std::uint16_t method_id;
    std::function<std::unique_ptr<Method_impl_base>(std::shared_ptr<const Method_context>,
                                                    Method_dispatcher&)>
        make;
};

// Method id -> the skeleton's (virtual) member function; arguments are decoded in declaration
// order, the result record encoded from the returned future.
template <typename Skel, typename Output, typename... Args>
Method_binding bind_method(std::uint16_t method_id, Skel* self,
                           eb::com::Future<Output> (Skel::*method)(const Args&...)) {
    return {method_id,
            [self, method](std::shared_ptr<const Method_context> context,
                           Method_dispatcher& dispatcher) -> std::unique_ptr<Method_impl_base> {
                typename Method_impl<Output, Args...>::Call call =
                    [self, method](const Args&... arguments) {
                        return (self->*method)(arguments...);
                    };
                return std::make_unique<Method_impl<Output, Args...>>(std::move(context),
                                                                      dispatcher, std::move(call));
            }};
}

class Skeleton_base {
public:
    virtual ~Skeleton_base();
    Skeleton_base(const Skeleton_base&) = delete;
    Skeleton_base& operator=(const Skeleton_base&) = delete;

    void OfferService();
    void StopOfferService();

    const eb::com::runtime::Service_id& service_id() const noexcept { return port_.service_id(); }
    const eb::com::runtime::Instance_id& instance_id() const noexcept {
        return port_.instance_id();
    }
    Pport& port() noexcept { return port_; }
    const trace::Trace_logger& trace_logger() const noexcept { return trace_logger_; }
    trace::Port_link link() const { return {service_id(), instance_id(), trace_logger_}; }

protected:
    // Port, processor for the mode on the runtime's shared pool, dispatcher, then the methods
    // in ascending id order.
    Skeleton_base(eb::com::runtime::Service_id service,
                  connector::Service_interface_description description,
                  eb::com::runtime::Instance_id instance, Method_call_processing_mode mode,
                  std::vector<Method_binding> methods,
                  const Serialization_settings& settings = default_settings);

    void add_field(const Field_handler& field) { fields_.push_back(&field); }

private:
    Pport port_;
    trace::Trace_logger trace_logger_;
    std::shared_ptr<Method_dispatcher> dispatcher_;
    std::vector<const Field_handler*> fields_;
    std::vector<std::unique_ptr<Method_impl_base>> methods_;
};

}  // namespace ac::com::cpp_binding::skeleton

namespace ara::com::internal::skeleton {

// Base of a generated skeleton; Interface names the service (static service_id) and its port
// description (static port_description).
template <typename Interface>
class Skeleton : public ac::com::cpp_binding::skeleton::Skeleton_base {
protected:
    Skeleton(eb::com::runtime::Instance_id instance,
             ac::com::cpp_binding::Method_call_processing_mode mode,
             std::vector<ac::com::cpp_binding::skeleton::Method_binding> methods)
        : Skeleton_base(Interface::service_id, Interface::port_description, std::move(instance),
                        mode, std::move(methods)) {}
};

}  // namespace ara::com::internal::skeleton
