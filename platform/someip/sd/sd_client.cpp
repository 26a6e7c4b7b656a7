/*
 * Keeps the consumer side of discovery. Heard offers are stored with their expiry in offers_, the
 * only map under offers_mutex_. Each wanted subscription in wanted_ moves between
 * waiting_for_offer, requested, acknowledged and refused. on_offer and on_ack feed these maps, and
 * advance expires offers and acknowledgements and repeats searches with a doubling delay.
 * Subscribes and Finds leave through the Outbox, and changes of offers and subscription state are
 * queued on Deferred_calls.
 */
#include "platform/someip/sd/sd_client.h"

namespace qiva::someip::sd {
namespace {

// Turns a TTL in seconds into an absolute expiry, for example now plus 3 s for a TTL of 3. The
// maximum TTL gives no expiry, so the entry lasts until it is removed.
std::optional<Time> expiry_after(Time now, std::uint32_t ttl) {
    if (ttl == ttl_max) {
        return std::nullopt;
    }
    return now + std::chrono::seconds(ttl);
}

}  // namespace

Sd_client::Sd_client(const Sd_settings& settings, Outbox& outbox, Deferred_calls& calls,
                     Input_log& log)
    : settings_(settings), outbox_(outbox), calls_(calls), log_(log) {}

void Sd_client::find(Time now, std::uint16_t service, std::uint16_t instance) {
    // A search that is still repeating goes on as it is: finders that look again and again
    // while nothing answers do not multiply the messages.
    searches_.try_emplace({service, instance}, Search{now, 0});
}

void Sd_client::subscribe(std::uint16_t service, std::uint16_t instance, std::uint16_t eventgroup,
                          const Endpoint& local_udp, const std::optional<Endpoint>& local_tcp) {
    const Group_key key{service, instance, eventgroup};
    // operator[] creates a Wanted in waiting_for_offer for a new key. For an existing key only the
    // local endpoints change and the state is kept, so a known offer then gets a plain renewal
    // instead of the StopSubscribe and Subscribe pair.
    Wanted& wanted = wanted_[key];
    wanted.udp = local_udp;
    wanted.tcp = local_tcp;
    if (const auto offer = known({service, instance})) {
        request(key, wanted, offer->from, offer->offer.major);
    }
}

void Sd_client::unsubscribe(std::uint16_t service, std::uint16_t instance,
                            std::uint16_t eventgroup) {
    const Group_key key{service, instance, eventgroup};
    const auto found_wanted = wanted_.find(key);
    if (found_wanted == wanted_.end()) {
        return;
    }
    const auto offer = known({service, instance});
    // A StopSubscribe (TTL 0) is sent only when an offer is known and a Subscribe has gone out.
    // The entry is erased either way, and no subscription_state call is queued for it.
    if (offer && found_wanted->second.state != State::waiting_for_offer) {
        send_subscribe(key, found_wanted->second, offer->from, offer->offer.major, 0);
    }
    wanted_.erase(found_wanted);
}

void Sd_client::on_offer(Time now, const asio::ip::address_v4& from, const Entry& entry,
                         const Entry_endpoints& endpoints) {
    const Key key{entry.service, entry.instance};
    if (entry.service == any_service || entry.instance == any_instance) {
        log_.warn(now, "ignored an offer from " + from.to_string() + " for " +
                           describe_instance(entry.service, entry.instance) + ": a wildcard id");
        return;
    }
    // A TTL of 0 is a StopOffer. It removes the stored offer only when that offer came from the
    // same sender, so a stop from another host leaves a live offer in place.
    if (entry.ttl == 0) {
        const auto offer = known(key);
        if (offer && offer->from == from) {
            remove_offer(now, key, "stopped");
        }
        return;
    }
    if (!endpoints.tcp && !endpoints.udp) {
        log_.warn(now, "ignored an offer from " + from.to_string() + " for " +
                           describe_instance(entry.service, entry.instance) +
                           ": no usable endpoint option");
        return;
    }
    // learnt is built outside the lock. Only the map lookup and update run under offers_mutex_;
    // logging, queued calls and requests follow after it is released.
    Known_offer learnt{
        {entry.service, entry.instance, entry.major, entry.minor, endpoints.tcp, endpoints.udp},
        from,
        expiry_after(now, entry.ttl)};
    enum class Outcome { renewed, changed, full } outcome = Outcome::renewed;
    {
        std::lock_guard<std::mutex> lock(offers_mutex_);
        const auto found = offers_.find(key);
        if (found != offers_.end()) {
            // Copying the stored learnt number before comparing keeps a renewal from counting as a
            // change. The renewal still overwrites the entry, which moves its expiry forward.
            learnt.offer.learnt = found->second.offer.learnt;
            if (found->second.offer != learnt.offer || found->second.from != from) {
                outcome = Outcome::changed;
            }
            found->second = learnt;
        } else if (offers_.size() < settings_.limits.max_offers) {
            learnt.offer.learnt = ++learnings_;
            offers_.emplace(key, learnt);
            outcome = Outcome::changed;
        } else {
            outcome = Outcome::full;
        }
    }
    if (outcome == Outcome::full) {
        log_.warn(now, "ignored an offer from " + from.to_string() + " for " +
                           describe_instance(entry.service, entry.instance) + ": the limit of " +
                           std::to_string(settings_.limits.max_offers) +
                           " remembered offers is reached");
        return;
    }
    const bool changed = outcome == Outcome::changed;
    if (changed) {
        log_.debug(now, describe_instance(entry.service, entry.instance) + " offered by " +
                            from.to_string());
        calls_.offers_changed(entry.service);
    }
    // Every offer, changed or not, renews each wanted eventgroup of this instance, so
    // subscriptions follow the server's offer cycle.
    for (auto& [group, wanted] : wanted_) {
        if (std::get<0>(group) == entry.service && std::get<1>(group) == entry.instance) {
            request(group, wanted, from, entry.major);
        }
    }
}

void Sd_client::on_ack(Time now, const asio::ip::address_v4& from, const Entry& entry) {
    const Group_key key{entry.service, entry.instance, entry.eventgroup};
    const auto found = wanted_.find(key);
    const auto offer = known({entry.service, entry.instance});
    if (found == wanted_.end() || !offer || offer->from != from) {
        log_.debug(now, "ignored an answer from " + from.to_string() + " about " +
                            describe_eventgroup(entry.service, entry.instance, entry.eventgroup) +
                            ": no such subscription");
        return;
    }
    Wanted& wanted = found->second;
    // A TTL of 0 in the answer is a refusal. Its expiry is cleared so that advance does not later
    // move the subscription back to requested.
    if (entry.ttl == 0) {
        log_.info(now, describe_eventgroup(entry.service, entry.instance, entry.eventgroup) +
                           ": subscription refused by " + from.to_string());
        wanted.ack_expiry.reset();
        set_state(key, wanted, State::refused);
        return;
    }
    wanted.ack_expiry = expiry_after(now, entry.ttl);
    set_state(key, wanted, State::acknowledged);
}

void Sd_client::set_state(const Group_key& key, Wanted& wanted, State state) {
    // Queues at most one subscription_state per change. Example: acknowledged to refused queues
    // false through the second branch, and requested to refused queues false through the third.
    // refused to refused, and waiting_for_offer to requested, queue nothing.
    const bool was_acknowledged = wanted.state == State::acknowledged;
    const bool was_refused = wanted.state == State::refused;
    wanted.state = state;
    const auto [service, instance, eventgroup] = key;
    if (state == State::acknowledged && !was_acknowledged) {
        calls_.subscription_state(service, instance, eventgroup, true);
    } else if (was_acknowledged && state != State::acknowledged) {
        calls_.subscription_state(service, instance, eventgroup, false);
    } else if (state == State::refused && !was_refused) {
        calls_.subscription_state(service, instance, eventgroup, false);
    }
}

void Sd_client::forget_peer(Time now, const asio::ip::address_v4& peer) {
    // Keys are collected under the lock and removed after it is released, because remove_offer
    // locks offers_mutex_ itself and a std::mutex must not be locked again by the thread holding
    // it.
    std::vector<Key> dropped;
    {
        std::lock_guard<std::mutex> lock(offers_mutex_);
        for (const auto& [key, offer] : offers_) {
            if (offer.from == peer) {
                dropped.push_back(key);
            }
        }
    }
    for (const Key& key : dropped) {
        remove_offer(now, key, "dropped after its sender rebooted");
    }
}

// Removing an offer queues offers_changed and sends its subscriptions back to waiting_for_offer.
// The next offer of that instance then restarts them with a StopSubscribe and Subscribe pair.
void Sd_client::remove_offer(Time now, const Key& key, const char* why) {
    {
        std::lock_guard<std::mutex> lock(offers_mutex_);
        offers_.erase(key);
    }
    log_.debug(now, describe_instance(key.first, key.second) + ": offer " + why);
    calls_.offers_changed(key.first);
    offer_gone(key);
}

void Sd_client::offer_gone(const Key& key) {
    for (auto& [group, wanted] : wanted_) {
        if (std::get<0>(group) == key.first && std::get<1>(group) == key.second) {
            wanted.ack_expiry.reset();
            set_state(group, wanted, State::waiting_for_offer);
        }
    }
}

// The first request after the subscription began, or after its offer went, is a StopSubscribe
// followed by the Subscribe: a server that still counts this subscriber from before (a renewal
// meant for the previous run of a restarted provider reached the new one, or a subscription
// ended here while its offer was unknown) then takes it as new and sends the current value,
// as it does for every new subscriber. Later requests renew it.
void Sd_client::request(const Group_key& key, Wanted& wanted, const asio::ip::address_v4& to,
                        std::uint8_t major) {
    // Only a request from waiting_for_offer sends the TTL 0 entry and moves to requested.
    // Acknowledged or refused subscriptions keep their state and get only the Subscribe.
    if (wanted.state == State::waiting_for_offer) {
        send_subscribe(key, wanted, to, major, 0);
        wanted.state = State::requested;
    }
    send_subscribe(key, wanted, to, major, settings_.timing.subscription_ttl);
}

void Sd_client::send_subscribe(const Group_key& key, const Wanted& wanted,
                               const asio::ip::address_v4& to, std::uint8_t major,
                               std::uint32_t ttl) {
    Entry entry;
    entry.type = static_cast<std::uint8_t>(Entry_type::subscribe_eventgroup);
    std::tie(entry.service, entry.instance, entry.eventgroup) = key;
    entry.major = major;
    entry.ttl = ttl;
    // The UDP endpoint option always comes first, and the TCP one follows only when configured.
    // With ttl 0 the same entry serves as a StopSubscribe.
    std::vector<Option> options{ipv4_endpoint_option(wanted.udp)};
    if (wanted.tcp) {
        options.push_back(ipv4_endpoint_option(*wanted.tcp));
    }
    outbox_.to_peer(to, entry, options);
}

std::optional<Sd_client::Known_offer> Sd_client::known(const Key& key) const {
    std::lock_guard<std::mutex> lock(offers_mutex_);
    const auto found = offers_.find(key);
    if (found == offers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// A search whose instance is any_instance is answered by an offer of any instance of its service.
bool Sd_client::found(const Key& search) const {
    std::lock_guard<std::mutex> lock(offers_mutex_);
    for (const auto& [key, offer] : offers_) {
        if (key.first == search.first &&
            (search.second == any_instance || key.second == search.second)) {
            return true;
        }
    }
    return false;
}

void Sd_client::advance(Time now) {
    std::vector<Key> expired;
    {
        std::lock_guard<std::mutex> lock(offers_mutex_);
        for (const auto& [key, offer] : offers_) {
            if (offer.expiry && *offer.expiry <= now) {
                expired.push_back(key);
            }
        }
    }
    for (const Key& key : expired) {
        remove_offer(now, key, "expired");
    }
    for (auto& [group, wanted] : wanted_) {
        // An acknowledgement whose TTL ran out falls back to requested. Through set_state this
        // queues subscription_state false, and the next offer renews the subscription.
        if (wanted.ack_expiry && *wanted.ack_expiry <= now) {
            wanted.ack_expiry.reset();
            set_state(group, wanted, State::requested);
        }
    }
    const auto& timing = settings_.timing;
    for (auto it = searches_.begin(); it != searches_.end();) {
        Search& search = it->second;
        // A search stops once an offer answers it, but only after its first Find, so a find for an
        // instance that is already known still sends once.
        if (search.sent > 0 && found(it->first)) {
            it = searches_.erase(it);
            continue;
        }
        if (search.next_send <= now) {
            Entry entry;
            entry.type = static_cast<std::uint8_t>(Entry_type::find_service);
            entry.service = it->first.first;
            entry.instance = it->first.second;
            entry.major = any_major;
            entry.minor = any_minor;
            entry.ttl = timing.offer_ttl;
            outbox_.to_everyone(entry, {});
            ++search.sent;
            if (search.sent > timing.repetitions_max) {
                it = searches_.erase(it);
                continue;
            }
            // The delay doubles after each send. Example: base 100 ms and repetitions_max 3 give
            // Finds at now, +100, +300 and +700 ms. The fourth send raises sent to 4, above 3, and
            // erases the search, so 1 + repetitions_max Finds go out in all.
            search.next_send = now + timing.repetition_base_delay * (1U << (search.sent - 1));
        }
        ++it;
    }
}

std::optional<Time> Sd_client::next_deadline() const {
    // Gives the earliest pending Find, acknowledgement expiry or offer expiry, or none when
    // nothing is pending. Offers without expiry add nothing, and only the offers part needs
    // offers_mutex_.
    std::optional<Time> next;
    const auto consider = [&next](const std::optional<Time>& time) {
        if (time && (!next || *time < *next)) {
            next = time;
        }
    };
    for (const auto& [key, search] : searches_) {
        consider(search.next_send);
    }
    for (const auto& [key, wanted] : wanted_) {
        consider(wanted.ack_expiry);
    }
    std::lock_guard<std::mutex> lock(offers_mutex_);
    for (const auto& [key, offer] : offers_) {
        consider(offer.expiry);
    }
    return next;
}

// Copies the matching offers under the lock, so the result stays valid while the I/O thread
// changes offers_.
std::vector<Remote_offer> Sd_client::offers(std::uint16_t service, std::uint16_t instance) const {
    std::vector<Remote_offer> result;
    std::lock_guard<std::mutex> lock(offers_mutex_);
    for (const auto& [key, offer] : offers_) {
        if (key.first == service && (instance == any_instance || key.second == instance)) {
            result.push_back(offer.offer);
        }
    }
    return result;
}

}  // namespace qiva::someip::sd
