// Puts the UDS adapters on the in-process transport and talks to them the way the diagnostic
// manager does: encoded requests in, reply code and payload bytes out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "binding/codec.h"
#include "binding/skeleton.h"
#include "core/lib_qiva.h"
#include "platform/com/component_singleton.h"
#include "platform/com/service_consumer.h"
#include "platform/log/logging.h"

namespace qiva::diag::testing {

using Bytes = std::vector<std::uint8_t>;
using ac::com::Method_reply;
using ac::com::cpp_binding::Payload;
using ac::com::cpp_binding::skeleton::Skeleton_base;

enum class Adapter {
    handle_dlc,               // 0xC00A
    check_verification_hash,  // 0xC00B
    identity_hash,            // 0xC00C
    pss_hash,                 // 0xC00D
    state,                    // 0xC00F
    debug,                    // 0x0648
    vin,                      // 0x2C55
    training_counter,         // 0x2C56
    missing_keys,             // 0x2C57
    key_list,                 // 0x2C60
};

// Method ids of the two service shapes.
constexpr std::uint16_t cancel_id = 0;
constexpr std::uint16_t request_results_id = 1;
constexpr std::uint16_t start_id = 2;
constexpr std::uint16_t read_id = 1;

const char* service_id(Adapter adapter);
std::unique_ptr<Skeleton_base> make_adapter(Adapter adapter, const std::string& instance,
                                            Lib_qiva_interface& core);

// An argument list after an empty meta-information map.
template <typename... Args>
Payload request(const Args&... arguments) {
    Payload out;
    ac::com::cpp_binding::encode_arguments(
        std::make_tuple(std::map<std::string, std::string>{}, arguments...), out,
        ac::com::cpp_binding::default_settings);
    return out;
}

// Method calls that carry only the meta-information map.
Payload no_arguments();

Bytes bytes_of(const std::string& text);
Bytes filled(std::size_t count, std::uint8_t value);
Bytes concat(std::initializer_list<Bytes> parts);

// Sets the default logger's level for one test and restores it afterwards.
class Log_level {
public:
    explicit Log_level(ara::log::LogLevel level);
    ~Log_level();
    Log_level(const Log_level&) = delete;
    Log_level& operator=(const Log_level&) = delete;

private:
    ara::log::LogLevel saved_;
};

// The runtime and the adapters a test offers, all withdrawn at its end.
class Adapter_harness {
public:
    Adapter_harness();
    ~Adapter_harness();
    Adapter_harness(const Adapter_harness&) = delete;
    Adapter_harness& operator=(const Adapter_harness&) = delete;

    Skeleton_base& offer(Adapter adapter, Lib_qiva_interface& core);
    // Calls a method of an offered adapter and waits for its reply.
    Method_reply call(Adapter adapter, std::uint16_t method_id, Payload payload);

private:
    ac::com::runtime::Component_singleton runtime_{
        false, "diag-test", ac::com::runtime::Transport_setup::in_process_only};
    std::map<Adapter, std::unique_ptr<Skeleton_base>> adapters_;
};

}  // namespace qiva::diag::testing
