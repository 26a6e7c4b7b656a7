// An offered instance at the transport's seam, standing in for a port and its skeleton: it
// answers a few methods on the pool the way the binding would, holds replies back on request,
// can report itself not ready, and notes the events subscribers ask the current value of.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/static_thread_pool.h"
#include "platform/com/transport.h"

namespace qiva::someip::testing {

namespace fake_method {
inline constexpr std::uint16_t echo = 1;        // replies 0 with the request
inline constexpr std::uint16_t fail = 2;        // replies application error 20 with AB CD
inline constexpr std::uint16_t big = 3;         // replies 0 with 2000 bytes of 0x5A
inline constexpr std::uint16_t hold = 4;        // echo, but only once released
inline constexpr std::uint16_t malformed = 5;   // replies the binding's 0x80
inline constexpr std::uint16_t uds_failed = 6;  // replies error 2 with 24 00, as a routine does
}  // namespace fake_method

inline constexpr std::uint8_t fake_error_code = 20;
inline constexpr std::size_t fake_big_size = 2000;

class Fake_provider final : public ac::com::Service_provider {
public:
    Fake_provider(std::string service, std::string instance,
                  std::shared_ptr<ac::com::static_thread_pool> pool, std::uint16_t events = 0)
        : service_(std::move(service)),
          instance_(std::move(instance)),
          pool_(std::move(pool)),
          events_(events) {}

    const std::string& service_id() const noexcept override { return service_; }
    const std::string& instance_id() const noexcept override { return instance_; }
    ac::com::connector::Service_interface_description description() const noexcept override {
        return 0x50000U | events_;
    }

    ac::com::Dispatch_result handle_request(std::uint16_t method_id, std::uint16_t /*call_id*/,
                                            ac::com::cpp_binding::Payload request,
                                            ac::com::cpp_binding::Reply_callable reply) override {
        if (not_ready) {
            return ac::com::Dispatch_result::not_ready;
        }
        if (method_id < fake_method::echo || method_id > fake_method::uds_failed) {
            return ac::com::Dispatch_result::unknown_method;
        }
        auto payload = std::make_shared<ac::com::cpp_binding::Payload>(std::move(request));
        std::uint8_t code = 0;
        if (method_id == fake_method::fail) {
            code = fake_error_code;
            *payload = {0xAB, 0xCD};
        } else if (method_id == fake_method::big) {
            payload->assign(fake_big_size, 0x5A);
        } else if (method_id == fake_method::uds_failed) {
            code = 2;
            *payload = {0x24, 0x00};
        } else if (method_id == fake_method::malformed) {
            code = 0x80;
            payload->clear();
        }
        {
            std::lock_guard<std::mutex> lock(requests_mutex_);
            ++requests_;
            if (method_id == fake_method::hold) {
                held_.emplace_back(std::move(reply), payload);
            }
        }
        requests_changed_.notify_all();
        if (method_id != fake_method::hold && reply) {
            pool_->post([reply, code, payload] { reply(code, payload); });
        }
        return ac::com::Dispatch_result::accepted;
    }
    void handle_update_request(std::uint16_t event_id) override {
        {
            std::lock_guard<std::mutex> lock(requests_mutex_);
            update_requests_.push_back(event_id);
        }
        requests_changed_.notify_all();
    }
    // Waits until this many update requests arrived in all; the events they named.
    std::vector<std::uint16_t> wait_for_update_requests(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(requests_mutex_);
        requests_changed_.wait_for(lock, timeout, [&] { return update_requests_.size() >= count; });
        return update_requests_;
    }

    // Waits until this many requests were handed over in all.
    bool wait_for_requests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(requests_mutex_);
        return requests_changed_.wait_for(lock, timeout, [&] { return requests_ >= count; });
    }
    int requests() {
        std::lock_guard<std::mutex> lock(requests_mutex_);
        return requests_;
    }
    // Answers up to `count` held requests, oldest first, on the pool.
    void release(std::size_t count = 1) {
        std::lock_guard<std::mutex> lock(requests_mutex_);
        for (; count > 0 && !held_.empty(); --count) {
            auto [reply, payload] = std::move(held_.front());
            held_.pop_front();
            if (reply) {
                pool_->post([reply, payload] { reply(0, payload); });
            }
        }
    }

    std::atomic<bool> not_ready{false};

private:
    const std::string service_;
    const std::string instance_;
    const std::shared_ptr<ac::com::static_thread_pool> pool_;
    const std::uint16_t events_;
    std::mutex requests_mutex_;  // guards requests_, held_ and update_requests_
    std::condition_variable requests_changed_;
    int requests_{0};
    std::deque<
        std::pair<ac::com::cpp_binding::Reply_callable, ac::com::cpp_binding::Shared_payload>>
        held_;
    std::vector<std::uint16_t> update_requests_;
};

}  // namespace qiva::someip::testing
