// The core lock: a plain non-recursive mutex that also knows which thread holds it. The
// key-status functions run without it, from the poll worker or from the key-state callback
// inside a locked call; they must take it only in the first case, and only when it is free.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace qiva::core {

class Core_lock {
public:
    void lock() {
        mutex_.lock();
        holder_.store(std::this_thread::get_id());
    }
    bool try_lock() {
        if (!mutex_.try_lock()) {
            return false;
        }
        holder_.store(std::this_thread::get_id());
        return true;
    }
    void unlock() {
        holder_.store(std::thread::id());
        mutex_.unlock();
    }
    // Exact for the calling thread: only the holder writes its own id, and clears it before
    // letting go.
    bool held_by_this_thread() const { return holder_.load() == std::this_thread::get_id(); }

private:
    std::mutex mutex_;  // guards the core state
    std::atomic<std::thread::id> holder_{};
};

}  // namespace qiva::core
