// What the method dispatcher needs of the binding's method processors.
#pragma once

#include <cstdint>

#include "platform/com/task_dispatcher.h"

namespace ac::com::cpp_binding::skeleton {

class Method_processor_interface {
public:
    virtual ~Method_processor_interface() = default;
    // The processing mode: 0 none, 1 parallel, 2 sequential.
    virtual std::uint8_t mode() const = 0;
    // Drains the current task context and starts a fresh one.
    virtual void renew() = 0;
    // Runs the task according to the mode.
    virtual void post(Task task) = 0;

protected:
    Method_processor_interface() = default;
    Method_processor_interface(const Method_processor_interface&) = default;
    Method_processor_interface& operator=(const Method_processor_interface&) = default;
};

}  // namespace ac::com::cpp_binding::skeleton
