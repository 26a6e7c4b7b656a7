// Takes the VIN from the vehicle's immobilizer: searches for its service continuously,
// subscribes to the `info` field of the instance found and announces every VIN of every new
// value to the core. The service may come and go; each appearance gets a fresh proxy.
#pragma once

#include <memory>
#include <mutex>

#include "binding/find_service.h"
#include "core/lib_qiva.h"
#include "interfaces/immobilizer/immobilizer.h"
#include "platform/com/service_handle.h"

namespace qiva::service {

constexpr std::size_t kInfoSampleCapacity = 10;

class Immobilizer_client {
public:
    // `lib` must outlive the client.
    explicit Immobilizer_client(Lib_qiva_interface& lib);
    // Ends the search first, then the subscription.
    ~Immobilizer_client();
    Immobilizer_client(const Immobilizer_client&) = delete;
    Immobilizer_client& operator=(const Immobilizer_client&) = delete;

    void start_find_service();
    // The proxy found last stays until the client goes.
    void stop_find_service();

    // Runtime callbacks: the instances found changed; a new `info` value arrived.
    void find_service_callback(eb::com::runtime::Service_handle_container handles);
    void info_notification_callback();

    // Announces each present VIN of one `info` value in element order; a VIN that is not 17
    // characters long is logged and skipped.
    void announce_vins(const zet::services::immobilizer::Immobilizer::Info& info);

    bool has_proxy();

private:
    void register_for_info();

    Lib_qiva_interface* lib;
    // The find handler replaces the proxy while the receive handler of the old one may run,
    // on different runtime threads; neither waits for the other under this lock.
    std::mutex proxy_mutex;  // guards proxy
    std::unique_ptr<zet::services::immobilizer::proxy::ImmobilizerProxy> proxy;
    ac::com::cpp_binding::proxy::Find_service_handle_ptr find_handle;
};

}  // namespace qiva::service
