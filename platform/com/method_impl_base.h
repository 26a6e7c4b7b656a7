// One method of a skeleton as the runtime sees it: registered with the dispatcher under its
// method id for as long as it exists.
#pragma once

#include <cstdint>

#include "platform/com/method_dispatcher.h"

namespace ac::com::cpp_binding::skeleton {

class Method_impl_base {
public:
    Method_impl_base(std::uint16_t method_id, Request_handler handler,
                     Method_dispatcher& dispatcher);
    virtual ~Method_impl_base();
    Method_impl_base(const Method_impl_base&) = delete;
    Method_impl_base& operator=(const Method_impl_base&) = delete;

    std::uint16_t method_id() const noexcept { return method_id_; }

    // Sends the reply; a request that came without reply path gets none.
    static void reply_method(const Reply_callable& reply, Shared_payload payload,
                             std::uint8_t return_code);

private:
    const std::uint16_t method_id_;
    Method_dispatcher& dispatcher_;
};

}  // namespace ac::com::cpp_binding::skeleton
