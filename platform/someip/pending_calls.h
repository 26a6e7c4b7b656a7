// Calls waiting for their reply, by session id: those of one client connection, or those
// sent over UDP.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/com/future.h"
#include "platform/com/remote_service.h"
#include "platform/someip/endpoint.h"

namespace qiva::someip {

struct Pending_call {
    eb::com::Promise<ac::com::Method_reply> promise;
    std::uint16_t service{0};
    std::uint16_t method{0};
    // A call over UDP keeps its request: a reply too long for a datagram is fetched again
    // over TCP, from the server's TCP endpoint.
    ac::com::cpp_binding::Payload request;
    Endpoint tcp_endpoint;
    std::chrono::steady_clock::time_point deadline;
};

class Pending_calls {
public:
    enum class Added : std::uint8_t { added, session_taken, closed };
    Added add(std::uint16_t session, std::shared_ptr<Pending_call> call);
    // The call of a session, taken out; null when none waits.
    std::shared_ptr<Pending_call> take(std::uint16_t session);
    // No call is taken any more; returns those still waiting.
    std::vector<std::shared_ptr<Pending_call>> close();
    // Takes out the calls whose deadline has passed.
    std::vector<std::shared_ptr<Pending_call>> take_expired(
        std::chrono::steady_clock::time_point now);
    // Takes out the calls the predicate picks (those to an instance that went away).
    std::vector<std::shared_ptr<Pending_call>> take_if(
        const std::function<bool(const Pending_call&)>& pick);
    bool empty() const;

private:
    mutable std::mutex calls_mutex_;  // guards calls_ and closed_
    std::unordered_map<std::uint16_t, std::shared_ptr<Pending_call>> calls_;
    bool closed_{false};
};

}  // namespace qiva::someip
