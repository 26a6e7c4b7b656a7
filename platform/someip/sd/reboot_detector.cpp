/*
 * Keeps the last session id and reboot flag for each sender address and channel, and classifies
 * each new message against them. A new address is refused once max_senders distinct addresses are
 * tracked. An address already tracked may still open its other channel.
 */
#include "platform/someip/sd/reboot_detector.h"

#include <set>

namespace qiva::someip::sd {

Reboot_detector::Verdict Reboot_detector::observe(const asio::ip::address_v4& sender,
                                                  Channel channel, std::uint16_t session,
                                                  bool reboot_flag) {
    const Key key{sender, channel};
    const auto found = last_.find(key);
    if (found == last_.end()) {
        const bool known_sender =
            last_.count({sender, Channel::multicast}) + last_.count({sender, Channel::unicast}) > 0;
        if (!known_sender && senders() >= max_senders_) {
            return Verdict::refused;
        }
        last_.emplace(key, Last{session, reboot_flag});
        return Verdict::first_contact;
    }
    const Last before = found->second;
    // Example: after {session 5, flag set}, a message with {3, set} or {5, set} is a reboot. After
    // {5, clear}, {1, set} is a reboot. After {5, set}, {6, set} is the same run.
    const bool rebooted = reboot_flag && (!before.reboot_flag || session <= before.session);
    if (rebooted) {
        // The other channel's history belongs to the old run: its next message is a first
        // contact, not a second reboot.
        forget(sender);
        // forget erases the entry that found points at, so the new state is inserted again rather
        // than written through found.
        last_.emplace(key, Last{session, reboot_flag});
        return Verdict::rebooted;
    }
    found->second = {session, reboot_flag};
    return Verdict::same_run;
}

void Reboot_detector::forget(const asio::ip::address_v4& sender) {
    last_.erase({sender, Channel::multicast});
    last_.erase({sender, Channel::unicast});
}

std::size_t Reboot_detector::senders() const {
    std::set<asio::ip::address_v4> distinct;
    for (const auto& [key, last] : last_) {
        distinct.insert(key.first);
    }
    return distinct.size();
}

}  // namespace qiva::someip::sd
