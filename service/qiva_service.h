// The service controller: owns every offered service, brings the core up, answers
// state-management requests, polls the trusted application's key status until a stop is
// requested and takes everything down in reverse order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/skeleton.h"
#include "core/lib_qiva.h"
#include "diag/diag_adapters.h"
#include "interfaces/applservices/applservices_impl.h"
#include "interfaces/diagservices/diagservices_impl.h"
#include "interfaces/typeidaccess/typeidaccess_impl.h"
#include "platform/stm/component_client.h"
#include "service/clock.h"

namespace qiva::service {

// Lifecycle phases of the controller.
enum Phase : std::uint8_t {
    kPhaseInit = 0,
    kPhaseOn = 1,
    kPhasePreparingShutdown = 2,
    kPhaseShutdownPrepared = 3,
};

// Confirmation results for state-change requests.
enum State_change_result : std::uint8_t {
    kStateChanged = 0,
    kStateUnchanged = 1,
    kStateUnknown = 2,
};

constexpr const char* kServiceVersion = "1.28.0";
constexpr const char* kStateManagementComponent = "sm_client_qiva_service";
constexpr std::size_t kOfferedServiceCount = 13;

class Qiva_service {
public:
    Qiva_service(Lib_qiva_interface& lib, std::string instance_id);
    // Tests pass a clock of their own to drive the waits.
    Qiva_service(Lib_qiva_interface& lib, std::string instance_id, const Clock& clock);
    virtual ~Qiva_service();
    Qiva_service(const Qiva_service&) = delete;
    Qiva_service& operator=(const Qiva_service&) = delete;

    // Returns once a stop was requested and everything is withdrawn.
    void run();

    // 0 changed, 1 already there or not allowed now, 2 unknown state name.
    std::uint8_t change_state(const std::string& requested);
    void sm_notification_callback(const ara::stm::ComponentClient& client, unsigned int request,
                                  const std::string& requested);

    virtual void prepare_for_shutdown();

    // One key-status poll: true when the trusted application answered. Sends the
    // key-type-updated events for type ids whose markers moved since the last poll.
    bool update_key_status();

    const std::string& current_component_state() const noexcept { return component_state; }
    std::uint8_t current_phase() const noexcept { return phase; }
    // The services in the order they are offered (and withdrawn in reverse).
    std::array<ac::com::cpp_binding::skeleton::Skeleton_base*, kOfferedServiceCount>
    offer_order() noexcept;

private:
    struct Poll_statistics {
        std::uint32_t count_delta;
        std::uint32_t time_delta;
    };

    void offer_services();
    void withdraw_services();
    void poll_loop();
    bool apply_key_status(std::uint32_t length);
    Poll_statistics poll_statistics();

    Lib_qiva_interface* lib;
    const Clock* clock;
    std::string component_state;
    std::uint8_t phase;
    std::uint32_t key_status_counter;
    std::map<std::uint16_t, std::pair<std::uint8_t, std::uint8_t>> key_status;
    zet::services::diag::r_c00d::Routine_get_pss_hash_impl routine_get_pss_hash;
    interfaces::typeidaccess::Typeidaccess_impl typeid_access;
    interfaces::applservices::ApplServices_impl appl_services;
    interfaces::diagservices::DiagServices_impl diag_services;
    zet::services::diag::d_2c55::Get_qiva_vin_impl did_get_vin;
    zet::services::diag::d_2c56::Did_get_training_counter_impl did_get_training_counter;
    zet::services::diag::d_2c60::Did_get_key_list_impl did_get_key_list;
    zet::services::diag::d_2c57::Did_get_missing_key_list_impl did_get_missing_key_list;
    zet::services::diag::r_c00b::Routine_check_verification_hash_impl
        routine_check_verification_hash;
    zet::services::diag::r_c00c::Routine_get_identity_hash_impl routine_get_identity_hash;
    zet::services::diag::r_c00f::Routine_get_status_impl routine_get_status;
    zet::services::diag::r_c00a::Routine_handle_dlc_impl routine_handle_dlc;
    zet::services::diag::r_0648::Routine_debug_impl routine_debug;
    std::mutex key_status_mutex;  // guards the key-status map, its counter and the statistics
    std::uint32_t tee_stat_count;
    std::uint32_t tee_stat_time;
    std::uint32_t tee_stat_count_delta;
    std::uint32_t tee_stat_time_delta;
};

}  // namespace qiva::service
