/*
 * Holds the one communication runtime object of the process, which is reachable through a
 * process-wide atomic pointer. Construction claims that pointer, builds the shared thread pool
 * factory, the in-process transport and the service finder, and adds the platform's network
 * transport unless only in-process transport is requested. Every transport and the finder get the
 * pool through lambdas that call back into this object, so the object must stay alive while they
 * exist. Destruction tears these down in a fixed order and releases the pointer last.
 */
#include "platform/com/component_singleton.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/someip/platform_transport.h"

namespace ac::com::runtime {
namespace {

// Null while no runtime object exists; set by the constructor and cleared by the destructor or by
// a failed construction.
std::atomic<Component_singleton*> live_runtime{nullptr};

// At least four threads, otherwise one per hardware thread: 2 cores give 4 and 8 give 8, and a
// reported 0 also gives 4.
std::size_t default_pool_size() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware < 4 ? 4 : hardware;
}

}  // namespace

Thread_pool_factory::Thread_pool_factory(std::size_t num_threads) : num_threads_(num_threads) {}

// Builds the pool on the first call and hands every caller the same pool whatever the id.
std::shared_ptr<static_thread_pool> Thread_pool_factory::pool(int /*id*/) {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    if (!pool_) {
        pool_ = std::make_shared<static_thread_pool>(num_threads_);
    }
    return pool_;
}

void Thread_pool_factory::stop() {
    std::shared_ptr<static_thread_pool> pool;
    {
        std::lock_guard<std::mutex> lock(pool_mutex_);
        // Copies the pointer under the lock and calls stop outside it, so callers of pool() are
        // not blocked while the pool stops.
        pool = pool_;
    }
    if (pool) {
        pool->stop();
    }
}

Component_singleton::Component_singleton(bool flag, std::string name)
    : Component_singleton(flag, std::move(name), Transport_setup::from_platform_settings) {}

// The lambdas capture this and run only later, after the members they use have been built.
Component_singleton::Component_singleton(bool /*flag*/, std::string name, Transport_setup setup)
    : name_(std::move(name)),
      thread_pool_factory_(default_pool_size()),
      in_process_transport_(
          std::make_unique<In_process_transport>([this] { return thread_pool_factory_.pool(1); })),
      service_finder_(
          std::make_unique<Service_finder>([this] { return consumer_transports(); },
                                           [this] { return thread_pool_factory_.pool(1); })) {
    Component_singleton* expected = nullptr;
    // A second runtime object throws here; since its constructor fails, its destructor never runs
    // and the pointer keeps the first object.
    if (!live_runtime.compare_exchange_strong(expected, this)) {
        throw std::logic_error("Component_singleton: a runtime object exists already");
    }
    if (setup == Transport_setup::from_platform_settings) {
        try {
            add_transport(qiva::someip::make_platform_transport(
                [this] { return thread_pool_factory_.pool(1); }));
        } catch (...) {
            // The destructor does not run when a constructor throws, so the claim on the pointer
            // is undone here before rethrowing.
            live_runtime.store(nullptr);
            throw;
        }
    }
}

Component_singleton::~Component_singleton() {
    // Searches first, then transports: their strands still need the pool while they wind down.
    service_finder_.reset();
    {
        std::lock_guard<std::mutex> lock(transports_mutex_);
        added_transports_.clear();
    }
    in_process_transport_.reset();
    // The pool stops only after every transport and the finder are gone, because they still use it
    // while they wind down.
    thread_pool_factory_.stop();
    // Cleared last, so instance() keeps working for code that runs during the teardown above.
    live_runtime.store(nullptr);
}

Component_singleton& Component_singleton::instance() {
    Component_singleton* runtime = live_runtime.load();
    if (runtime == nullptr) {
        throw std::logic_error("Component_singleton: no runtime object");
    }
    return *runtime;
}

std::vector<Transport*> Component_singleton::transports() const {
    // The in-process transport always comes first; the added ones follow in the order they were
    // added, copied under the lock.
    std::vector<Transport*> all{in_process_transport_.get()};
    std::lock_guard<std::mutex> lock(transports_mutex_);
    for (const auto& transport : added_transports_) {
        all.push_back(transport.get());
    }
    return all;
}

std::vector<Consumer_transport*> Component_singleton::consumer_transports() const {
    // Same order as transports(), seen through the consumer interface the service finder uses.
    std::vector<Consumer_transport*> all{in_process_transport_.get()};
    std::lock_guard<std::mutex> lock(transports_mutex_);
    for (const auto& transport : added_transports_) {
        all.push_back(transport.get());
    }
    return all;
}

void Component_singleton::add_transport(std::unique_ptr<Runtime_transport> transport) {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    added_transports_.push_back(std::move(transport));
}

bool Component_singleton::exists() noexcept {
    return live_runtime.load() != nullptr;
}

}  // namespace ac::com::runtime
