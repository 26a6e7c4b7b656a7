/*
 * Collects discovery entries and their options into messages, one queue per destination, and sends
 * them on flush. A queue is either the everyone queue or one peer's. add packs each entry into the
 * queue's last message until the datagram size or the option count would be exceeded, and reuses
 * options already there as an identical run. flush sends each everyone message by multicast when
 * that is enabled and also to each configured peer, and each peer message to its peer. Session and
 * flags are stamped per destination.
 */
#include "platform/someip/sd/outbox.h"

#include <algorithm>
#include <utility>

namespace qiva::someip::sd {
namespace {

// Header, flags word, entries length and options length of an empty message.
const std::size_t empty_message_size = encode(Sd_message{}).size();
constexpr std::size_t entry_bytes = 16;
constexpr std::size_t option_header_bytes = 3;
constexpr std::size_t max_options = 256;

// Where options already sit as one run in the message, or options.size() past the end.
std::size_t find_run(const std::vector<Option>& existing, const std::vector<Option>& options) {
    // Empty options report index 0, which always counts as shared, so they add no option bytes.
    if (options.empty()) {
        return 0;
    }
    // std::search returns end when the run is absent, so at becomes existing.size() and at +
    // options.size() overshoots, which marks the options as not shared. Example: 3 existing
    // options, 2 missing ones, at = 3, and 5 > 3.
    const auto found =
        std::search(existing.begin(), existing.end(), options.begin(), options.end());
    return static_cast<std::size_t>(found - existing.begin());
}

std::size_t options_size(const std::vector<Option>& options) {
    std::size_t size = 0;
    for (const Option& option : options) {
        // Each option costs its 3-byte header plus its body.
        size += option_header_bytes + option.body.size();
    }
    return size;
}

}  // namespace

Outbox::Outbox(bool multicast, std::vector<asio::ip::address_v4> peers, Datagram_sink& sink)
    : multicast_(multicast), peers_(std::move(peers)), sink_(sink) {}

void Outbox::to_everyone(const Entry& entry, const std::vector<Option>& options) {
    add(queue_for(true, {}), entry, options);
}

void Outbox::to_peer(const asio::ip::address_v4& peer, const Entry& entry,
                     const std::vector<Option>& options) {
    add(queue_for(false, peer), entry, options);
}

// The queues keep the order of first use, and flush sends them in that order.
Outbox::Queue& Outbox::queue_for(bool everyone, const asio::ip::address_v4& peer) {
    for (Queue& queue : queues_) {
        if (queue.everyone == everyone && (everyone || queue.peer == peer)) {
            return queue;
        }
    }
    Queue& queue = queues_.emplace_back();
    queue.everyone = everyone;
    queue.peer = peer;
    return queue;
}

void Outbox::add(Queue& queue, const Entry& entry, const std::vector<Option>& options) {
    // There are at most two attempts. The second one starts on a fresh message, which takes the
    // entry even if it does not fit, because a message with no entries is never split again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (queue.messages.empty()) {
            queue.messages.emplace_back();
            queue.last_size = empty_message_size;
        }
        Sd_message& message = queue.messages.back();
        const std::size_t at = find_run(message.options, options);
        const bool shared = at + options.size() <= message.options.size();
        const std::size_t added = entry_bytes + (shared ? 0 : options_size(options));
        const std::size_t option_count = message.options.size() + (shared ? 0 : options.size());
        // Example: an entry with two options of 8-byte bodies adds 16 + 2 × 11 = 38 bytes, or only
        // 16 when both options already sit in the message as a run.
        const bool fits = queue.last_size + added <= max_datagram && option_count <= max_options;
        // An empty message takes the entry anyway, so an entry too large for any datagram still
        // goes out, alone, instead of being lost.
        if (!fits && !message.entries.empty()) {
            queue.messages.emplace_back();
            queue.last_size = empty_message_size;
            continue;
        }
        Entry placed = entry;
        // The first run points at the shared options, or at the place where the new ones are
        // appended; its count is options.size().
        placed.first = {static_cast<std::uint8_t>(shared ? at : message.options.size()),
                        static_cast<std::uint8_t>(options.size())};
        // The second option run stays empty; entries built here use only the first.
        placed.second = {};
        if (options.empty()) {
            placed.first.index = 0;
        }
        if (!shared) {
            message.options.insert(message.options.end(), options.begin(), options.end());
        }
        message.entries.push_back(placed);
        queue.last_size += added;
        return;
    }
}

void Outbox::flush() {
    std::vector<Queue> queues;
    // Swapping out empties the outbox before sending, so the next add starts on fresh queues.
    queues.swap(queues_);
    for (Queue& queue : queues) {
        for (Sd_message& message : queue.messages) {
            if (!queue.everyone) {
                send(message, false, queue.peer);
                continue;
            }
            // An everyone message goes by multicast when that is enabled, and in either case
            // unicast to each configured peer.
            if (multicast_) {
                send(message, true, {});
            }
            for (const auto& peer : peers_) {
                send(message, false, peer);
            }
        }
    }
}

void Outbox::send(Sd_message& message, bool multicast, const asio::ip::address_v4& peer) {
    // Stamped in place: the message is sent once per destination and each gets its own.
    const Session_stamp stamp =
        multicast ? sessions_.take_multicast() : sessions_.take_unicast(peer);
    // Multicast and each unicast peer take their own session counter from sessions_. The flags are
    // rewritten each time so that the reboot flag follows that destination's counter, and
    // flag_unicast is always set.
    message.session = stamp.session;
    message.flags = static_cast<std::uint8_t>(flag_unicast | (stamp.reboot ? flag_reboot : 0));
    sink_.send({multicast ? sd_multicast_group() : peer, multicast, encode(message)});
}

}  // namespace qiva::someip::sd
