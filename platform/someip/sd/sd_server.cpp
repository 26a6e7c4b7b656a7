/*
 * Runs the offering side of service discovery. Each offered instance goes from a random initial
 * wait through repetitions with doubling delays into the main phase. There, one timer shared by
 * all main-phase instances sends cyclic offers. advance() performs the due sends and drops expired
 * subscriptions, and next_deadline() tells the caller when to call it again. Finds are answered
 * with unicast offers, and subscriptions are acknowledged, refused with a negative
 * acknowledgement, or removed. Every access to the subscription list takes subscriptions_mutex_,
 * while offered_ and cyclic_next_ are used without a lock.
 */
#include "platform/someip/sd/sd_server.h"

#include <algorithm>

namespace qiva::someip::sd {
namespace {

// Port 0 marks a missing endpoint, so an instance gets zero, one or two options, TCP before UDP.
std::vector<Option> endpoint_options(const Offered_instance& instance) {
    std::vector<Option> options;
    for (const Endpoint* endpoint : {&instance.tcp, &instance.udp}) {
        if (endpoint->port != 0) {
            options.push_back(ipv4_endpoint_option(*endpoint));
        }
    }
    return options;
}

// Service and instance are left out because the two sides are always found under the same key.
bool same_offer(const Offered_instance& left, const Offered_instance& right) {
    return left.major == right.major && left.minor == right.minor && left.tcp == right.tcp &&
           left.udp == right.udp && left.eventgroups == right.eventgroups;
}

bool matches(std::uint32_t wanted, std::uint32_t any, std::uint32_t actual) {
    return wanted == any || wanted == actual;
}

// ttl_max is the never-expiring TTL and maps to no expiry; otherwise a TTL of 3 received at time t
// expires at t + 3 s.
std::optional<Time> expiry_after(Time now, std::uint32_t ttl) {
    if (ttl == ttl_max) {
        return std::nullopt;
    }
    return now + std::chrono::seconds(ttl);
}

}  // namespace

Sd_server::Sd_server(const Sd_settings& settings, Outbox& outbox, Deferred_calls& calls,
                     Input_log& log, std::uint32_t random_seed)
    : settings_(settings), outbox_(outbox), calls_(calls), log_(log), random_(random_seed) {}

void Sd_server::offer(Time now, const Offered_instance& instance) {
    // Refusing here means every stored instance has at least one endpoint option.
    if (instance.tcp.port == 0 && instance.udp.port == 0) {
        log_line(ara::log::LogLevel::kError,
                 "not offering " + describe_instance(instance.service, instance.instance) +
                     ": it has no endpoint");
        return;
    }
    const Key key{instance.service, instance.instance};
    const auto known = offered_.find(key);
    // An identical offer keeps its phase and timers; a changed one restarts the whole announcement
    // sequence below.
    if (known != offered_.end() && same_offer(known->second.instance, instance)) {
        return;  // already announced as it is
    }
    Offered& offered = offered_[key];
    offered.instance = instance;
    offered.options = endpoint_options(instance);
    offered.announced = false;
    offered.phase = Phase::initial_wait;
    offered.repetitions_sent = 0;
    const auto& timing = settings_.timing;
    // The delay is in milliseconds, uniform between min and max; max is raised to min if
    // configured lower, so the bounds stay ordered. With 10 ms and 100 ms, the first send comes 10
    // to 100 ms after now.
    std::uniform_int_distribution<long long> delay(
        timing.initial_delay_min.count(),
        std::max(timing.initial_delay_min, timing.initial_delay_max).count());
    offered.next_send = now + std::chrono::milliseconds(delay(random_));
}

void Sd_server::stop_offer(std::uint16_t service, std::uint16_t instance) {
    const Key key{service, instance};
    const auto found = offered_.find(key);
    if (found == offered_.end()) {
        return;
    }
    // An instance nobody heard of needs no withdrawal.
    if (found->second.announced) {
        // A multicast offer with TTL 0 is a stop offer.
        send_offer(found->second, std::nullopt, 0);
    }
    // Erasing before the scan below keeps the stopped instance from holding the cyclic timer
    // alive; its subscriptions go too.
    offered_.erase(found);
    remove_subscriptions(key);
    const bool cyclic = std::any_of(offered_.begin(), offered_.end(), [](const auto& item) {
        return item.second.phase == Phase::main;
    });
    if (!cyclic) {
        cyclic_next_.reset();  // an idle participant needs no timer
    }
}

void Sd_server::stop_all() {
    // The key is copied before stop_offer erases the element; each call erases the first entry, so
    // the loop ends.
    while (!offered_.empty()) {
        const Key key = offered_.begin()->first;
        stop_offer(key.first, key.second);
    }
}

// Each matching instance gets its own unicast offer; wildcard fields in the find match any value.
void Sd_server::on_find(const asio::ip::address_v4& from, const Entry& entry) {
    for (auto& [key, offered] : offered_) {
        const Offered_instance& instance = offered.instance;
        if (matches(entry.service, any_service, instance.service) &&
            matches(entry.instance, any_instance, instance.instance) &&
            matches(entry.major, any_major, instance.major) &&
            matches(entry.minor, any_minor, instance.minor)) {
            send_offer(offered, from, settings_.timing.offer_ttl);
        }
    }
}

std::optional<std::string> Sd_server::refusal(const Entry& entry,
                                              const Entry_endpoints& endpoints) const {
    // Checks run in order: instance offered, major version (any_major accepted), eventgroup
    // listed, at least one endpoint. The first failure gives the reason that on_subscribe logs.
    const auto found = offered_.find({entry.service, entry.instance});
    if (found == offered_.end()) {
        return std::string("not offered");
    }
    const Offered_instance& instance = found->second.instance;
    if (!matches(entry.major, any_major, instance.major)) {
        return "major version " + std::to_string(entry.major) + " is not offered";
    }
    if (std::find(instance.eventgroups.begin(), instance.eventgroups.end(), entry.eventgroup) ==
        instance.eventgroups.end()) {
        return std::string("unknown eventgroup");
    }
    if (!endpoints.udp && !endpoints.tcp) {
        return std::string("no usable endpoint option");
    }
    return std::nullopt;
}

void Sd_server::on_subscribe(Time now, const asio::ip::address_v4& from, const Entry& entry,
                             const Entry_endpoints& endpoints) {
    // A subscription is identified by instance, eventgroup, counter and sender address; the
    // endpoint is not part of it, so a renewal may move it.
    const auto same = [&](const Subscription& s) {
        return s.service == entry.service && s.instance == entry.instance &&
               s.eventgroup == entry.eventgroup && s.counter == entry.counter &&
               s.subscriber_address == from;
    };
    // TTL 0 is a stop subscribe: the subscription is removed silently, with no ack and no refusal
    // check, and nothing happens if it was not there.
    if (entry.ttl == 0) {
        std::lock_guard<std::mutex> lock(subscriptions_mutex_);
        subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(), same),
                             subscriptions_.end());
        return;
    }
    if (const auto reason = refusal(entry, endpoints)) {
        log_.info(now, "refused the subscription of " + from.to_string() + " to " +
                           describe_eventgroup(entry.service, entry.instance, entry.eventgroup) +
                           ": " + *reason);
        nack(from, entry);
        return;
    }
    // UDP is preferred when the entry gave both; refusal() made sure at least one is set.
    const Endpoint endpoint = endpoints.udp ? *endpoints.udp : *endpoints.tcp;
    // The outcome is decided under the lock and acted on after release, so the outbox and calls_
    // are never entered with subscriptions_mutex_ held.
    enum class Outcome { renewed, added, full } outcome = Outcome::renewed;
    {
        std::lock_guard<std::mutex> lock(subscriptions_mutex_);
        const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(), same);
        if (found != subscriptions_.end()) {
            // Other endpoints in a renewal mean a subscriber that started over.
            if (found->endpoint != endpoint) {
                // Treating this as a new subscription makes the transport send the current value
                // to the new endpoint.
                outcome = Outcome::added;
            }
            found->endpoint = endpoint;
            found->expiry = expiry_after(now, entry.ttl);
        } else if (subscriptions_.size() < settings_.limits.max_subscriptions) {
            subscriptions_.push_back({entry.service, entry.instance, entry.eventgroup,
                                      entry.counter, from, endpoint, expiry_after(now, entry.ttl)});
            outcome = Outcome::added;
        } else {
            outcome = Outcome::full;
        }
    }
    if (outcome == Outcome::full) {
        log_.warn(now, "refused the subscription of " + from.to_string() + " to " +
                           describe_eventgroup(entry.service, entry.instance, entry.eventgroup) +
                           ": the limit of " + std::to_string(settings_.limits.max_subscriptions) +
                           " subscriptions is reached");
        nack(from, entry);
        return;
    }
    // The ack echoes the subscribe entry, with its TTL, eventgroup and counter; only the type
    // changes.
    Entry ack = entry;
    ack.type = static_cast<std::uint8_t>(Entry_type::subscribe_eventgroup_ack);
    outbox_.to_peer(from, ack, {});
    if (outcome == Outcome::added) {
        log_.debug(now, describe_eventgroup(entry.service, entry.instance, entry.eventgroup) +
                            ": subscriber " + endpoint.to_string());
        calls_.subscriber_added(entry.service, entry.instance, entry.eventgroup, endpoint);
    }
}

void Sd_server::nack(const asio::ip::address_v4& from, const Entry& entry) {
    // A nack is the ack type with TTL 0, echoing the rest of the entry.
    Entry nack = entry;
    nack.type = static_cast<std::uint8_t>(Entry_type::subscribe_eventgroup_ack);
    nack.ttl = 0;
    outbox_.to_peer(from, nack, {});
}

// Drops every subscription from that address, whatever its instance or eventgroup.
void Sd_server::forget_peer(const asio::ip::address_v4& peer) {
    std::lock_guard<std::mutex> lock(subscriptions_mutex_);
    subscriptions_.erase(
        std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                       [&](const Subscription& s) { return s.subscriber_address == peer; }),
        subscriptions_.end());
}

void Sd_server::remove_subscriptions(const Key& key) {
    std::lock_guard<std::mutex> lock(subscriptions_mutex_);
    subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                        [&](const Subscription& s) {
                                            return s.service == key.first &&
                                                   s.instance == key.second;
                                        }),
                         subscriptions_.end());
}

void Sd_server::send_offer(Offered& offered, std::optional<asio::ip::address_v4> to,
                           std::uint32_t ttl) {
    const Offered_instance& instance = offered.instance;
    // Any send, unicast or multicast, marks the instance as heard of; stop_offer uses this to
    // decide whether a withdrawal is needed.
    offered.announced = true;
    Entry entry;
    entry.type = static_cast<std::uint8_t>(Entry_type::offer_service);
    entry.service = instance.service;
    entry.instance = instance.instance;
    entry.major = instance.major;
    entry.minor = instance.minor;
    entry.ttl = ttl;
    if (to) {
        outbox_.to_peer(*to, entry, offered.options);
    } else {
        outbox_.to_everyone(entry, offered.options);
    }
}

void Sd_server::enter_main_phase(Time now, Offered& offered) {
    offered.phase = Phase::main;
    // The cyclic timer is shared: an instance reaching the main phase while the timer runs joins
    // the running period instead of starting its own.
    if (!cyclic_next_) {
        cyclic_next_ = now + settings_.timing.cyclic_offer_delay;
    }
}

void Sd_server::advance(Time now) {
    const auto& timing = settings_.timing;
    for (auto& [key, offered] : offered_) {
        // Main-phase instances are sent only by send_cyclic.
        if (offered.phase == Phase::main || offered.next_send > now) {
            continue;
        }
        send_offer(offered, std::nullopt, timing.offer_ttl);
        // The first send ends the initial wait and counts as no repetition; each later send counts
        // one.
        if (offered.phase == Phase::initial_wait) {
            offered.phase = Phase::repetition;
        } else {
            ++offered.repetitions_sent;
        }
        // Worked example: base 100 ms with repetitions_max 3 gives one initial send and three
        // repetitions spaced 100, 200 and 400 ms apart, then the main phase. With repetitions_max
        // 0, the instance moves straight to main after the first send.
        if (offered.repetitions_sent >= timing.repetitions_max) {
            enter_main_phase(now, offered);
        } else {
            offered.next_send =
                now + timing.repetition_base_delay * (1U << offered.repetitions_sent);
        }
    }
    if (cyclic_next_ && *cyclic_next_ <= now) {
        send_cyclic(now);
    }
    std::lock_guard<std::mutex> lock(subscriptions_mutex_);
    // Subscriptions without an expiry never expire; the others go once their expiry is at or
    // before now.
    const auto expired =
        std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                       [&](const Subscription& s) { return s.expiry && *s.expiry <= now; });
    for (auto it = expired; it != subscriptions_.end(); ++it) {
        log_.debug(now, describe_eventgroup(it->service, it->instance, it->eventgroup) +
                            ": subscription of " + it->endpoint.to_string() + " expired");
    }
    subscriptions_.erase(expired, subscriptions_.end());
}

void Sd_server::send_cyclic(Time now) {
    bool any = false;
    for (auto& [key, offered] : offered_) {
        if (offered.phase == Phase::main) {
            send_offer(offered, std::nullopt, settings_.timing.offer_ttl);
            any = true;
        }
    }
    // With no instance left in the main phase, the timer stops and next_deadline no longer reports
    // it.
    if (!any) {
        cyclic_next_.reset();
        return;
    }
    // Keep the period; after a stall, start a fresh one instead of catching up in a burst.
    *cyclic_next_ += settings_.timing.cyclic_offer_delay;
    // Example with a 1 s period and the timer at 10.0 s: called at 10.2 s, the next send is at
    // 11.0 s; called late at 12.5 s, 11.0 s is already past, so the next becomes 13.5 s.
    if (*cyclic_next_ <= now) {
        cyclic_next_ = now + settings_.timing.cyclic_offer_delay;
    }
}

// Returns the earliest of the cyclic timer, the next send of each instance not yet in the main
// phase, and every subscription expiry; nullopt when none exist.
std::optional<Time> Sd_server::next_deadline() const {
    std::optional<Time> next = cyclic_next_;
    const auto consider = [&next](Time time) {
        if (!next || time < *next) {
            next = time;
        }
    };
    for (const auto& [key, offered] : offered_) {
        if (offered.phase != Phase::main) {
            consider(offered.next_send);
        }
    }
    std::lock_guard<std::mutex> lock(subscriptions_mutex_);
    for (const Subscription& s : subscriptions_) {
        if (s.expiry) {
            consider(*s.expiry);
        }
    }
    return next;
}

std::vector<Endpoint> Sd_server::subscribers(std::uint16_t service, std::uint16_t instance,
                                             std::uint16_t eventgroup) const {
    std::vector<Endpoint> endpoints;
    std::lock_guard<std::mutex> lock(subscriptions_mutex_);
    // An endpoint shared by several subscriptions, such as ones with other counters or sender
    // addresses, is listed once, in first-seen order.
    for (const Subscription& s : subscriptions_) {
        if (s.service == service && s.instance == instance && s.eventgroup == eventgroup &&
            std::find(endpoints.begin(), endpoints.end(), s.endpoint) == endpoints.end()) {
            endpoints.push_back(s.endpoint);
        }
    }
    return endpoints;
}

}  // namespace qiva::someip::sd
