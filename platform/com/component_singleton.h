// The communication runtime object. It must exist before any skeleton or proxy is built and
// outlive all of them; it owns the shared thread pool, the transports and the service finder.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/in_process_transport.h"
#include "platform/com/runtime_transport.h"
#include "platform/com/service_finder.h"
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

// Which transports the runtime starts with. The platform's settings add the network
// transport; unit tests that need no network construct the runtime with the in-process one.
enum class Transport_setup { from_platform_settings, in_process_only };

class Component_singleton {
public:
    Component_singleton(bool flag, std::string name);
    Component_singleton(bool flag, std::string name, Transport_setup setup);
    ~Component_singleton();
    Component_singleton(const Component_singleton&) = delete;
    Component_singleton& operator=(const Component_singleton&) = delete;

    // The live runtime object; throws std::logic_error when none exists.
    static Component_singleton& instance();
    static bool exists() noexcept;

    Thread_pool_factory& get_thread_pool_factory() noexcept { return thread_pool_factory_; }
    Service_finder& get_service_finder() noexcept { return *service_finder_; }

    // The transports ports are offered on and instances are found through: the in-process one
    // first, then those added.
    std::vector<Transport*> transports() const;
    std::vector<Consumer_transport*> consumer_transports() const;
    In_process_transport& in_process_transport() noexcept { return *in_process_transport_; }
    // A transport added here serves the offers and searches made after it was added.
    void add_transport(std::unique_ptr<Runtime_transport> transport);

private:
    std::string name_;
    Thread_pool_factory thread_pool_factory_;
    std::unique_ptr<In_process_transport> in_process_transport_;
    mutable std::mutex transports_mutex_;  // guards added_transports_
    std::vector<std::unique_ptr<Runtime_transport>> added_transports_;
    std::unique_ptr<Service_finder> service_finder_;
};

}  // namespace ac::com::runtime
