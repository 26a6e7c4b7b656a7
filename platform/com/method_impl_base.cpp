/*
 * Makes empty shared payload buffers and ties one method's request handler to a dispatcher for the
 * object's lifetime.
 */
#include "platform/com/method_impl_base.h"

#include <utility>

namespace ac::com::cpp_binding {

Shared_payload get_shared_payload(std::size_t capacity) {
    auto payload = std::make_shared<Payload>();
    // Only the capacity is reserved; the buffer's size stays 0.
    payload->reserve(capacity);
    return payload;
}

namespace skeleton {

Method_impl_base::Method_impl_base(std::uint16_t method_id, Request_handler handler,
                                   Method_dispatcher& dispatcher)
    : method_id_(method_id), dispatcher_(dispatcher) {
    dispatcher_.register_method(method_id_, std::move(handler));
}

Method_impl_base::~Method_impl_base() {
    dispatcher_.unregister_method(method_id_);
}

void Method_impl_base::reply_method(const Reply_callable& reply, Shared_payload payload,
                                    std::uint8_t return_code) {
    // An empty callable, as send passes, means no reply path, so nothing is sent.
    if (reply) {
        reply(return_code, std::move(payload));
    }
}

}  // namespace skeleton
}  // namespace ac::com::cpp_binding
