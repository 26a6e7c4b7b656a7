// Calls the services the way an application does: through the runtime's in-process
// transport, with requests and replies as payload bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/codec.h"
#include "platform/com/component_singleton.h"
#include "platform/com/service_consumer.h"
#include "platform/log/com_logger.h"
#include "platform/log/log_capture.h"
#include "platform/log/logging.h"

namespace qiva::interfaces::testing {

using Bytes = std::vector<std::uint8_t>;
using ac::com::Method_reply;

constexpr auto kReplyTimeout = std::chrono::seconds(5);

// The request payload of a method's arguments.
template <typename... Args>
Bytes request(const Args&... arguments) {
    Bytes payload;
    ac::com::cpp_binding::encode_arguments(std::make_tuple(arguments...), payload,
                                           ac::com::cpp_binding::default_settings);
    return payload;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A 32-bit big-endian length field.
inline Bytes length_field(std::size_t length) {
    return {static_cast<std::uint8_t>(length >> 24U), static_cast<std::uint8_t>(length >> 16U),
            static_cast<std::uint8_t>(length >> 8U), static_cast<std::uint8_t>(length)};
}

class Service_client {
public:
    explicit Service_client(const char* service_id) : client_(service_id, "1") {}

    eb::com::Future<Method_reply> call_async(std::uint16_t method_id, Bytes payload = {}) {
        return client_.call(method_id, std::move(payload));
    }
    Method_reply call(std::uint16_t method_id, Bytes payload = {}) {
        eb::com::Future<Method_reply> reply = call_async(method_id, std::move(payload));
        if (!reply.wait_for(kReplyTimeout)) {
            ADD_FAILURE() << "no reply to method " << method_id;
            return Method_reply{0xFF, {}};
        }
        return reply.get();
    }
    ac::com::Service_consumer& client() { return client_; }

private:
    ac::com::Service_consumer client_;
};

// Sets a logger's level for one test and puts the previous one back.
class Scoped_log_level {
public:
    Scoped_log_level(ara::log::Logger& logger, ara::log::LogLevel level)
        : logger_(logger), saved_(logger.level()) {
        logger_.set_level(level);
    }
    ~Scoped_log_level() { logger_.set_level(saved_); }
    Scoped_log_level(const Scoped_log_level&) = delete;
    Scoped_log_level& operator=(const Scoped_log_level&) = delete;

private:
    ara::log::Logger& logger_;
    ara::log::LogLevel saved_;
};

// The runtime, a log capture, debug logging on the default context and trace incidents on
// the communication context.
class Service_test : public ::testing::Test {
protected:
    ac::com::runtime::Component_singleton runtime_{
        false, "", ac::com::runtime::Transport_setup::in_process_only};
    ara::log::Log_capture capture_;
    Scoped_log_level default_level_{ara::log::DefaultLogger(), ara::log::LogLevel::kDebug};
    Scoped_log_level com_level_{ac::com::cpp_binding::logger(), ara::log::LogLevel::kDebug};
};

}  // namespace qiva::interfaces::testing
