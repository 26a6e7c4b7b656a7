// The communication runtime object. It must exist before any skeleton or proxy is built and
// outlive all of them; it owns the shared thread pool.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/com/static_thread_pool.h"

namespace ac::com::runtime {

class Thread_pool_factory {
public:
    explicit Thread_pool_factory(std::size_t num_threads);
    // The shared pool; the argument selects the pool and is 1 for the runtime's default pool.
    std::shared_ptr<static_thread_pool> pool(int id);
    void stop();

private:
    std::size_t num_threads_;
    std::mutex pool_mutex_;  // guards pool_
    std::shared_ptr<static_thread_pool> pool_;
};

class Component_singleton {
public:
    Component_singleton(bool flag, std::string name);
    ~Component_singleton();
    Component_singleton(const Component_singleton&) = delete;
    Component_singleton& operator=(const Component_singleton&) = delete;

    // The live runtime object; throws std::logic_error when none exists.
    static Component_singleton& instance();
    static bool exists() noexcept;

    Thread_pool_factory& get_thread_pool_factory() noexcept { return thread_pool_factory_; }

private:
    std::string name_;
    Thread_pool_factory thread_pool_factory_;
};

}  // namespace ac::com::runtime
