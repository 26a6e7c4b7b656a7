/*
 * Runs discovery for both sides behind one interface. Each public call that changes state passes
 * to Sd_server or Sd_client and then to finish. finish advances both sides' timers, flushes the
 * Outbox and makes the queued Sd_events calls. receive filters a datagram by sender, decoding and
 * the Reboot_detector, then hands up to max_entries_per_message entries, one by one, to the side
 * that handles their type.
 */
#include "platform/someip/sd/sd_engine.h"

#include <algorithm>

namespace qiva::someip::sd {
namespace {

std::string entry_name(std::size_t index, const asio::ip::address_v4& from) {
    return "entry " + std::to_string(index) + " of a message from " + from.to_string();
}

}  // namespace

// Members are built in declaration order, so settings_, log_, outbox_ and calls_ exist before
// server_ and client_ take references to them. Both sides take the member copy settings_ rather
// than the argument.
Sd_engine::Sd_engine(const Sd_settings& settings, Sd_events& events, Datagram_sink& sink,
                     std::uint32_t random_seed)
    : settings_(settings),
      events_(events),
      outbox_(settings.multicast, settings.peers, sink),
      reboots_(settings.limits.max_senders),
      server_(settings_, outbox_, calls_, log_, random_seed),
      client_(settings_, outbox_, calls_, log_) {}

void Sd_engine::set_multicast(bool multicast) {
    outbox_.set_multicast(multicast);
}

void Sd_engine::offer(Time now, const Offered_instance& instance) {
    server_.offer(now, instance);
    finish(now);
}

void Sd_engine::stop_offer(Time now, std::uint16_t service, std::uint16_t instance) {
    server_.stop_offer(service, instance);
    finish(now);
}

void Sd_engine::stop_all(Time now) {
    server_.stop_all();
    finish(now);
}

void Sd_engine::find(Time now, std::uint16_t service, std::uint16_t instance) {
    client_.find(now, service, instance);
    finish(now);
}

void Sd_engine::subscribe(Time now, std::uint16_t service, std::uint16_t instance,
                          std::uint16_t eventgroup, const Endpoint& local_udp,
                          const std::optional<Endpoint>& local_tcp) {
    client_.subscribe(service, instance, eventgroup, local_udp, local_tcp);
    finish(now);
}

void Sd_engine::unsubscribe(Time now, std::uint16_t service, std::uint16_t instance,
                            std::uint16_t eventgroup) {
    client_.unsubscribe(service, instance, eventgroup);
    finish(now);
}

void Sd_engine::receive(Time now, const asio::ip::address_v4& from, Channel channel,
                        const std::uint8_t* data, std::size_t size) {
    // Multicast comes back to its sender; and an address is never shared by two
    // participants, so anything else from it is not meant for us either.
    if (from == settings_.unicast) {
        return;
    }
    Sd_message message;
    if (const Message_error error = decode(data, size, message); error != Message_error::none) {
        log_.warn(now, "ignored a message from " + from.to_string() + ": " + describe(error));
        return;
    }
    // On a reboot, both sides forget the sender before any entry of this message is handled, so
    // the offers and subscriptions it carries are learnt anew.
    switch (reboots_.observe(from, channel, message.session, (message.flags & flag_reboot) != 0)) {
        case Reboot_detector::Verdict::refused:
            log_.warn(now, "ignored a message from " + from.to_string() + ": more than " +
                               std::to_string(settings_.limits.max_senders) + " senders");
            return;
        case Reboot_detector::Verdict::rebooted:
            log_.info(now, from.to_string() + " rebooted: dropping what was learnt from it");
            server_.forget_peer(from);
            client_.forget_peer(now, from);
            break;
        case Reboot_detector::Verdict::first_contact:
        case Reboot_detector::Verdict::same_run:
            break;
    }
    // Entries beyond max_entries_per_message are dropped, and the rest run in their order in the
    // message.
    const std::size_t count =
        std::min(message.entries.size(), settings_.limits.max_entries_per_message);
    if (count < message.entries.size()) {
        log_.warn(now, "a message from " + from.to_string() + " has " +
                           std::to_string(message.entries.size()) +
                           " entries; handling the first " + std::to_string(count));
    }
    for (std::size_t index = 0; index < count; ++index) {
        handle(now, from, message, index);
    }
    finish(now);
}

void Sd_engine::handle(Time now, const asio::ip::address_v4& from, const Sd_message& message,
                       std::size_t index) {
    const Entry& entry = message.entries[index];
    // An entry that fails check_entry is logged and skipped, and the message's other entries still
    // run.
    if (const Entry_error error = check_entry(message, entry); error != Entry_error::none) {
        log_.warn(now, "ignored " + entry_name(index, from) + " (type " + hex(entry.type, 2) +
                           "): " + describe(error));
        return;
    }
    switch (static_cast<Entry_type>(entry.type)) {
        case Entry_type::find_service:
            // Only a finder that takes unicast can be answered.
            if ((message.flags & flag_unicast) != 0) {
                server_.on_find(from, entry);
            }
            break;
        case Entry_type::offer_service:
            // Only offers and subscriptions read endpoint options here; finds and acknowledgements
            // are handled from the entry alone.
            client_.on_offer(now, from, entry, endpoints_of(now, from, message, index));
            break;
        case Entry_type::subscribe_eventgroup:
            server_.on_subscribe(now, from, entry, endpoints_of(now, from, message, index));
            break;
        case Entry_type::subscribe_eventgroup_ack:
            client_.on_ack(now, from, entry);
            break;
    }
}

Entry_endpoints Sd_engine::endpoints_of(Time now, const asio::ip::address_v4& from,
                                        const Sd_message& message, std::size_t index) {
    Entry_endpoints endpoints;
    // Each option the entry references is parsed as an IPv4 endpoint, and invalid ones are logged
    // and skipped. The first valid TCP and the first valid UDP endpoint win, so later ones of the
    // same protocol are ignored.
    for (const Option* option : entry_options(message, message.entries[index])) {
        Endpoint endpoint;
        if (const Option_error error = ipv4_endpoint(*option, endpoint);
            error != Option_error::none) {
            log_.warn(now, "ignored an option of type " + hex(option->type, 2) + " of " +
                               entry_name(index, from) + ": " + describe(error));
            continue;
        }
        auto& slot = endpoint.protocol == Protocol::tcp ? endpoints.tcp : endpoints.udp;
        if (!slot) {
            slot = endpoint;
        }
    }
    return endpoints;
}

// With nothing received, advancing does the same work as the end of any other call.
void Sd_engine::advance(Time now) {
    finish(now);
}

void Sd_engine::finish(Time now) {
    // Both sides advance before the flush, so the messages their due timers queue go out with the
    // rest of this step. deliver comes last, so callbacks run after this step's datagrams are
    // sent.
    server_.advance(now);
    client_.advance(now);
    outbox_.flush();
    calls_.deliver(events_);
}

std::optional<Time> Sd_engine::next_deadline() const {
    // Example: a server deadline in 2 s and no client deadline gives 2 s. No deadline from either
    // side gives none, meaning no timer is pending.
    const auto server = server_.next_deadline();
    const auto client = client_.next_deadline();
    if (server && client) {
        return std::min(*server, *client);
    }
    return server ? server : client;
}

std::vector<Endpoint> Sd_engine::subscribers(std::uint16_t service, std::uint16_t instance,
                                             std::uint16_t eventgroup) const {
    return server_.subscribers(service, instance, eventgroup);
}

std::vector<Remote_offer> Sd_engine::offers(std::uint16_t service, std::uint16_t instance) const {
    return client_.offers(service, instance);
}

}  // namespace qiva::someip::sd
