// Finds service instances over every transport of the runtime: once (the instances known
// now) or continuously (a handler called with the current list whenever it changes).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/consumer_transport.h"
#include "platform/com/service_handle.h"
#include "platform/com/static_thread_pool.h"

namespace ac::com {
class Strand;
}

namespace ac::com::runtime {

class Service_finder {
public:
    using Handler = std::function<void(eb::com::runtime::Service_handle_container handles)>;
    using Transports = std::function<std::vector<Consumer_transport*>()>;
    using Pool = std::function<std::shared_ptr<static_thread_pool>()>;

    Service_finder(Transports transports, Pool pool);
    // Ends every search still running.
    ~Service_finder();
    Service_finder(const Service_finder&) = delete;
    Service_finder& operator=(const Service_finder&) = delete;

    // The instances known now, in transport order (in-process first); instance "*" matches any.
    eb::com::runtime::Service_handle_container find(
        const eb::com::runtime::Service_id& service,
        const eb::com::runtime::Instance_id& instance) const;

    // Starts a continuous search. The handler runs on the search's own strand: first as soon
    // as an instance is known, then with the current list on every change, with an empty list
    // when the last instance has gone. Returns the search's id (never 0).
    std::uint64_t start_find(const eb::com::runtime::Service_id& service,
                             const eb::com::runtime::Instance_id& instance, Handler handler);
    // After it returns the handler runs no more (unless called from inside the handler).
    void stop_find(std::uint64_t find_id);

private:
    struct Search;
    static void refresh(const std::shared_ptr<Search>& search);

    Transports transports_;
    Pool pool_;
    std::mutex searches_mutex_;  // guards searches_ and next_find_id_
    std::map<std::uint64_t, std::shared_ptr<Search>> searches_;
    std::uint64_t next_find_id_{1};
};

}  // namespace ac::com::runtime
