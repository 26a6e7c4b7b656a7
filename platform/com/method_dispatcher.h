// Hands the requests of one port to the request handlers of its methods, through the
// skeleton's method processor (which decides on which threads they run).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/com/method_processor_interface.h"
#include "platform/com/payload.h"
#include "platform/com/transport.h"

namespace ac::com::cpp_binding::skeleton {

class Pport;

// (method call id, reply path, request payload)
using Request_handler =
    std::function<void(std::uint16_t call_id, Reply_callable reply, const Payload& request)>;

class Method_dispatcher {
public:
    // Attaches to the port; owns the processor.
    Method_dispatcher(Pport& port, std::unique_ptr<Method_processor_interface> processor);
    ~Method_dispatcher();
    Method_dispatcher(const Method_dispatcher&) = delete;
    Method_dispatcher& operator=(const Method_dispatcher&) = delete;

    void register_method(std::uint16_t method_id, Request_handler handler);
    void unregister_method(std::uint16_t method_id);

    // Between start() and stop() requests for registered methods are posted to the processor.
    void start();
    // Stops handing on requests and lets the ones in progress finish (unless called from one
    // of them), so the method handlers may go after it returns.
    void stop();

    // not_ready while stopped (or not yet started), unknown_method for an id not registered.
    Dispatch_result dispatch(std::uint16_t method_id, std::uint16_t call_id, Payload request,
                             Reply_callable reply);

    Method_processor_interface& processor() noexcept { return *processor_; }

private:
    Pport& port_;
    std::unique_ptr<Method_processor_interface> processor_;
    mutable std::mutex handlers_mutex_;  // guards handlers_ and started_
    std::map<std::uint16_t, std::shared_ptr<Request_handler>> handlers_;
    bool started_{false};
};

}  // namespace ac::com::cpp_binding::skeleton
