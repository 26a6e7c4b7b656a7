/*
 * Builds and runs the server side of one service instance. The constructor sets up the port, a
 * method dispatcher on a pool from the runtime's thread pool factory, and one method object per
 * binding. It then logs a construction incident. OfferService checks the registered fields, starts
 * the dispatcher and then the port. StopOfferService, like the destructor, stops the port before
 * the dispatcher.
 */
#include "binding/skeleton.h"

#include <algorithm>

#include "binding/method_processor.h"
#include "platform/com/component_singleton.h"

namespace ac::com::cpp_binding::skeleton {

Skeleton_base::Skeleton_base(eb::com::runtime::Service_id service,
                             connector::Service_interface_description description,
                             eb::com::runtime::Instance_id instance,
                             Method_call_processing_mode mode, std::vector<Method_binding> methods,
                             const Serialization_settings& settings)
    : port_(std::move(service), std::move(instance), description), trace_logger_(port_.logger()) {
    std::shared_ptr<static_thread_pool> pool =
        runtime::Component_singleton::instance().get_thread_pool_factory().pool(1);
    // The dispatcher must exist before the loop below, because every method object is made against
    // it.
    dispatcher_ = std::make_shared<Method_dispatcher>(
        port_, Method_processor::to_interface(make_method_processor(mode, std::move(pool))));
    // Methods are built in ascending id order. std::sort is not stable, so two bindings with the
    // same id come out in no set order.
    std::sort(methods.begin(), methods.end(), [](const Method_binding& a, const Method_binding& b) {
        return a.method_id < b.method_id;
    });
    for (Method_binding& method : methods) {
        auto context = std::make_shared<Method_context>(Method_context{
            port_.service_id(), port_.instance_id(), method.method_id, trace_logger_, settings});
        methods_.push_back(method.make(std::move(context), *dispatcher_));
    }
    trace::emit(trace_logger_, ara::log::LogLevel::kInfo, [&] {
        nlohmann::json incident =
            trace::port_record(trace::kind::service_skeleton_constructed, link());
        incident["4_struct4bytes"] = "1";
        incident["5_utf8simple"] = "1";
        return trace::document(std::move(incident));
    });
}

Skeleton_base::~Skeleton_base() {
    // Quietly withdrawn and drained before the methods go: a request still running holds them.
    port_.stop_offer();
    dispatcher_->stop();
}

void Skeleton_base::OfferService() {
    trace::emit(trace_logger_, ara::log::LogLevel::kInfo, [&] {
        return trace::document(trace::port_record(trace::kind::offer_service, link()));
    });
    // If a field check throws, the exception leaves before either start call, so neither the
    // dispatcher nor the port is running.
    Field_handler::run_offer_cond_checks(fields_);
    dispatcher_->start();
    // The dispatcher runs before the port offers, so a request arriving at once finds it started.
    port_.start_offer();
}

void Skeleton_base::StopOfferService() {
    trace::emit(trace_logger_, ara::log::LogLevel::kInfo, [&] {
        return trace::document(trace::port_record(trace::kind::stop_offer_service, link()));
    });
    // The port is withdrawn first, so no new request reaches the dispatcher while it stops.
    port_.stop_offer();
    dispatcher_->stop();
}

}  // namespace ac::com::cpp_binding::skeleton
