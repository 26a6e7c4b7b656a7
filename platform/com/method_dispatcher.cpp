/*
 * Routes a port's requests to per-method handlers and runs them through the owned processor.
 * Handlers are registered by method id, and requests are accepted only between start and stop.
 * Pport::handle_request reaches dispatch through the attach made at construction.
 */
#include "platform/com/method_dispatcher.h"

#include <utility>

#include "platform/com/pport.h"

namespace ac::com::cpp_binding::skeleton {

Method_dispatcher::Method_dispatcher(Pport& port,
                                     std::unique_ptr<Method_processor_interface> processor)
    : port_(port), processor_(std::move(processor)) {
    port_.attach(*this);
}

Method_dispatcher::~Method_dispatcher() {
    // The dispatcher detaches before stopping, so the port hands over no new requests while the
    // tasks in progress are drained.
    port_.detach(*this);
    stop();
}

void Method_dispatcher::register_method(std::uint16_t method_id, Request_handler handler) {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    // Registering an id again replaces its handler. Posted tasks hold the handler through a shared
    // pointer, so a task that is already queued still runs the old handler after it is replaced or
    // unregistered.
    handlers_[method_id] = std::make_shared<Request_handler>(std::move(handler));
}

void Method_dispatcher::unregister_method(std::uint16_t method_id) {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    handlers_.erase(method_id);
}

void Method_dispatcher::start() {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    started_ = true;
}

void Method_dispatcher::stop() {
    {
        std::lock_guard<std::mutex> lock(handlers_mutex_);
        // A second stop, or a stop without start, returns without renewing the processor.
        if (!started_) {
            return;
        }
        started_ = false;
    }
    processor_->renew();
}

Dispatch_result Method_dispatcher::dispatch(std::uint16_t method_id, std::uint16_t call_id,
                                            Payload request, Reply_callable reply) {
    // Posted under the lock: a request that passed the started test cannot slip into the
    // fresh context that stop() leaves behind.
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    auto found = handlers_.find(method_id);
    // Unknown ids are checked before the started flag, so an unregistered id gives unknown_method
    // even while the dispatcher is stopped.
    if (found == handlers_.end()) {
        return Dispatch_result::unknown_method;
    }
    if (!started_) {
        return Dispatch_result::not_ready;
    }
    std::shared_ptr<Request_handler> handler = found->second;
    processor_->post([handler, call_id, reply = std::move(reply), request = std::move(request)] {
        (*handler)(call_id, reply, request);
    });
    return Dispatch_result::accepted;
}

}  // namespace ac::com::cpp_binding::skeleton
