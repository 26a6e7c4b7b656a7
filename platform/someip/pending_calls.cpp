/*
 * Keeps each waiting call under its session id in one map behind one mutex, so the sender, the
 * reply reader and a timer can take calls out from different threads. Each way out (take,
 * take_expired, take_if and close) erases the entries it returns under the lock, so a call's
 * promise is handed to exactly one of them. close also sets a flag that makes every later add
 * fail, so the calls it returns are the last ones.
 */
#include "platform/someip/pending_calls.h"

#include <utility>

namespace qiva::someip {

Pending_calls::Added Pending_calls::add(std::uint16_t session, std::shared_ptr<Pending_call> call) {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    if (closed_) {
        return Added::closed;
    }
    // emplace never overwrites, so a second call with a session id that is still waiting gets
    // session_taken and the first call keeps its entry.
    return calls_.emplace(session, std::move(call)).second ? Added::added : Added::session_taken;
}

std::shared_ptr<Pending_call> Pending_calls::take(std::uint16_t session) {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    auto found = calls_.find(session);
    if (found == calls_.end()) {
        return nullptr;
    }
    // The pointer is moved out before the erase, so the map's reference becomes the caller's.
    std::shared_ptr<Pending_call> call = std::move(found->second);
    calls_.erase(found);
    return call;
}

std::vector<std::shared_ptr<Pending_call>> Pending_calls::close() {
    std::vector<std::shared_ptr<Pending_call>> waiting;
    std::lock_guard<std::mutex> lock(calls_mutex_);
    // The flag is set under the same lock as the clearing, so an add racing with close either
    // lands first and is returned here, or sees closed.
    closed_ = true;
    waiting.reserve(calls_.size());
    for (auto& entry : calls_) {
        waiting.push_back(std::move(entry.second));
    }
    calls_.clear();
    return waiting;
}

std::vector<std::shared_ptr<Pending_call>> Pending_calls::take_expired(
    std::chrono::steady_clock::time_point now) {
    std::vector<std::shared_ptr<Pending_call>> expired;
    std::lock_guard<std::mutex> lock(calls_mutex_);
    for (auto entry = calls_.begin(); entry != calls_.end();) {
        // A deadline equal to now already counts as expired.
        if (entry->second->deadline <= now) {
            expired.push_back(std::move(entry->second));
            // erase returns the following iterator, which keeps the loop valid while removing.
            entry = calls_.erase(entry);
        } else {
            ++entry;
        }
    }
    return expired;
}

std::vector<std::shared_ptr<Pending_call>> Pending_calls::take_if(
    const std::function<bool(const Pending_call&)>& pick) {
    std::vector<std::shared_ptr<Pending_call>> taken;
    std::lock_guard<std::mutex> lock(calls_mutex_);
    for (auto entry = calls_.begin(); entry != calls_.end();) {
        // pick runs with calls_mutex_ held, so it must not call back into this object.
        if (pick(*entry->second)) {
            taken.push_back(std::move(entry->second));
            entry = calls_.erase(entry);
        } else {
            ++entry;
        }
    }
    return taken;
}

bool Pending_calls::empty() const {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    return calls_.empty();
}

}  // namespace qiva::someip
