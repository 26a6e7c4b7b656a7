// A routine-like service for the dispatch and trace tests: Cancel (0, no output) and Start
// (2: meta-information, control byte, container), with hooks that a test sets per case.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/application_error_exception.h"
#include "binding/skeleton.h"
#include "platform/com/component_singleton.h"
#include "platform/com/future.h"
#include "platform/log/com_logger.h"

namespace qiva::test {

using ac::com::cpp_binding::Method_call_processing_mode;
using ac::com::cpp_binding::Payload;
using ac::com::cpp_binding::skeleton::Meta_info;

// Compile-time identity that the skeleton base is instantiated with.
struct Test_routine_interface {
    static constexpr const char* service_id = "qiva::test::RoutineService_Test";
    static constexpr std::uint32_t port_description = 0x30000;
};

// Start's reply, encoded as status then result; the default Start fills result from the control
// byte.
struct Start_output {
    std::uint8_t status;
    std::uint8_t result;
    static constexpr auto members() {
        return std::make_tuple(&Start_output::status, &Start_output::result);
    }
};

struct Uds_failed_data {
    std::uint8_t first;
    std::uint8_t second;
    static constexpr auto members() {
        return std::make_tuple(&Uds_failed_data::first, &Uds_failed_data::second);
    }
};

// Fixes the error code at 2 and the name, so a test supplies only the two data bytes.
class UDSServiceFailed : public ac::com::cpp_binding::Basic_application_error<Uds_failed_data> {
public:
    explicit UDSServiceFailed(Uds_failed_data data)
        : Basic_application_error(2, "UDSServiceFailed", data) {}
};

class Test_routine_skeleton
    : public ara::com::internal::skeleton::Skeleton<Test_routine_interface> {
public:
    // The constructor binds each method id to a member function of this object, so incoming calls
    // reach whatever override the derived class provides.
    Test_routine_skeleton(std::string instance, Method_call_processing_mode mode)
        : Skeleton(
              std::move(instance), mode,
              {ac::com::cpp_binding::skeleton::bind_method(2, this, &Test_routine_skeleton::Start),
               ac::com::cpp_binding::skeleton::bind_method(0, this,
                                                           &Test_routine_skeleton::Cancel)}) {}
    virtual eb::com::Future<void> Cancel(const Meta_info& meta) = 0;
    virtual eb::com::Future<Start_output> Start(const Meta_info& meta, const std::uint8_t& control,
                                                const std::vector<std::uint8_t>& container) = 0;
};

class Test_routine_impl final : public Test_routine_skeleton {
public:
    using Start_hook = std::function<eb::com::Future<Start_output>(
        const Meta_info&, std::uint8_t, const std::vector<std::uint8_t>&)>;

    Test_routine_impl(std::string instance, Method_call_processing_mode mode)
        : Test_routine_skeleton(std::move(instance), mode) {}
    // Stops the offer in the derived destructor, before on_start and the counters are destroyed.
    ~Test_routine_impl() override { StopOfferService(); }

    eb::com::Future<void> Cancel(const Meta_info& /*meta*/) override {
        ++cancel_calls;
        return eb::com::make_ready_future();
    }
    eb::com::Future<Start_output> Start(const Meta_info& meta, const std::uint8_t& control,
                                        const std::vector<std::uint8_t>& container) override {
        ++start_calls;
        // When a hook is set, its future is returned as is; otherwise the reply is ready at once
        // with status 0x24 and the control byte echoed, e.g. control 5 gives {0x24, 5}.
        if (on_start) {
            return on_start(meta, control, container);
        }
        return eb::com::make_ready_future(Start_output{0x24, control});
    }

    // Checked on every Start; an empty hook selects the default reply.
    Start_hook on_start;
    // Atomic so a test thread can read the counts while calls are handled on other threads.
    std::atomic<int> start_calls{0};
    std::atomic<int> cancel_calls{0};
};

// The request bytes of Start: meta-information map, control byte, container vector.
inline Payload start_request(const Meta_info& meta, std::uint8_t control,
                             const std::vector<std::uint8_t>& container) {
    Payload out;
    // Encodes the three arguments back to back, with no outer length, in the order Start takes
    // them.
    ac::com::cpp_binding::encode_arguments(std::make_tuple(meta, control, container), out,
                                           ac::com::cpp_binding::default_settings);
    return out;
}

// Lets n threads meet; wait() is false when they did not all arrive in time.
class Meeting_point {
public:
    explicit Meeting_point(int count) : remaining_(count) {}
    // Each caller decrements under the lock, and the one that reaches zero wakes the others and
    // returns true at once; with count 3, the first two wait and the third releases them. Waiters
    // pass a predicate, so a spurious wake does not end the wait early, and they get false only if
    // the timeout passes first. Callers beyond the count see a value below zero and return true
    // immediately.
    bool arrive_and_wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(meeting_mutex_);
        if (--remaining_ <= 0) {
            everyone_.notify_all();
            return true;
        }
        return everyone_.wait_for(lock, timeout, [this] { return remaining_ <= 0; });
    }

private:
    std::mutex meeting_mutex_;  // guards remaining_
    std::condition_variable everyone_;
    // Can go negative once more threads arrive than were expected.
    int remaining_;
};

// Sets the communication logger's level for one test and restores it afterwards.
class Com_log_level {
public:
    // Reads the current level before changing it, so the destructor can put it back.
    explicit Com_log_level(ara::log::LogLevel level)
        : saved_(ac::com::cpp_binding::logger().level()) {
        ac::com::cpp_binding::logger().set_level(level);
    }
    ~Com_log_level() { ac::com::cpp_binding::logger().set_level(saved_); }
    // Copying is removed so the saved level is restored by exactly one destructor.
    Com_log_level(const Com_log_level&) = delete;
    Com_log_level& operator=(const Com_log_level&) = delete;

private:
    ara::log::LogLevel saved_;
};

}  // namespace qiva::test
