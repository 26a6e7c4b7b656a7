/*
 * Searches for service instances over the transports the runtime supplies. find merges each
 * transport's answer once. start_find keeps a Search in a map, watches every transport and reruns
 * the lookup on the search's strand after each change. Watch callbacks hold only weak pointers, so
 * they do nothing once the search is gone. refresh compares the merged list with the previous one
 * and calls the handler only when they differ.
 */
#include "platform/com/service_finder.h"

#include <utility>
#include <vector>

#include "platform/com/strand.h"

namespace ac::com::runtime {

struct Service_finder::Search {
    eb::com::runtime::Service_id service;
    eb::com::runtime::Instance_id instance;
    Handler handler;
    std::vector<Consumer_transport*> transports;
    std::vector<std::uint64_t> watch_ids;  // one per transport, in the same order
    std::unique_ptr<Strand> strand;
    // Only touched on the strand.
    eb::com::runtime::Service_handle_container last;
};

Service_finder::Service_finder(Transports transports, Pool pool)
    : transports_(std::move(transports)), pool_(std::move(pool)) {}

Service_finder::~Service_finder() {
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(searches_mutex_);
        for (const auto& entry : searches_) {
            ids.push_back(entry.first);
        }
    }
    for (std::uint64_t id : ids) {
        stop_find(id);
    }
}

eb::com::runtime::Service_handle_container Service_finder::find(
    const eb::com::runtime::Service_id& service,
    const eb::com::runtime::Instance_id& instance) const {
    eb::com::runtime::Service_handle_container found;
    for (Consumer_transport* transport : transports_()) {
        eb::com::runtime::Service_handle_container more = transport->find(service, instance);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

std::uint64_t Service_finder::start_find(const eb::com::runtime::Service_id& service,
                                         const eb::com::runtime::Instance_id& instance,
                                         Handler handler) {
    auto search = std::make_shared<Search>();
    search->service = service;
    search->instance = instance;
    search->handler = std::move(handler);
    // The transport list and the pool are read once, at start. A transport added later is not
    // watched by this search.
    search->transports = transports_();
    search->strand = std::make_unique<Strand>(pool_());
    std::weak_ptr<Search> weak = search;
    Strand* strand = search->strand.get();
    // Runs on a transport's thread but does no lookup there. It posts the lookup to the strand, so
    // lookups of one search never overlap and handler calls stay in order.
    auto on_change = [weak, strand] {
        if (std::shared_ptr<Search> alive = weak.lock()) {
            strand->internal_post([weak] {
                if (std::shared_ptr<Search> target = weak.lock()) {
                    refresh(target);
                }
            });
        }
    };
    for (Consumer_transport* transport : search->transports) {
        search->watch_ids.push_back(transport->watch(service, instance, on_change));
    }
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(searches_mutex_);
        id = next_find_id_++;
        searches_.emplace(id, search);
    }
    // last starts empty, so this first refresh reports only a list that is not empty.
    on_change();  // the instances known already
    return id;
}

void Service_finder::stop_find(std::uint64_t find_id) {
    std::shared_ptr<Search> search;
    {
        std::lock_guard<std::mutex> lock(searches_mutex_);
        auto found = searches_.find(find_id);
        if (found == searches_.end()) {
            return;
        }
        search = std::move(found->second);
        searches_.erase(found);
    }
    // Unwatching comes first, so no transport callback is left that could post to the strand after
    // it is reset.
    for (std::size_t i = 0; i < search->transports.size(); ++i) {
        search->transports[i]->unwatch(search->watch_ids[i]);
    }
    search->strand->stop();
    search->strand.reset();  // waits for a running handler unless this is that handler
}

void Service_finder::refresh(const std::shared_ptr<Search>& search) {
    eb::com::runtime::Service_handle_container now;
    for (Consumer_transport* transport : search->transports) {
        eb::com::runtime::Service_handle_container more =
            transport->find(search->service, search->instance);
        now.insert(now.end(), more.begin(), more.end());
    }
    // Example: two handles last time and the same two now, so the handler is not called. A
    // provider that restarts with a new offer number makes the handles unequal, and the handler
    // runs.
    if (now == search->last) {
        return;
    }
    search->last = now;
    search->handler(std::move(now));
}

}  // namespace ac::com::runtime
