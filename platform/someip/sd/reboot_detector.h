// Tells a peer's reboot from the session ids and reboot flags it sends: per sender address
// and channel, the flag turning on again, or the session id not moving forward while the
// flag is set, means the peer started anew and everything learnt from it is stale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include <asio/ip/address_v4.hpp>

namespace qiva::someip::sd {

enum class Channel : std::uint8_t { multicast, unicast };

class Reboot_detector {
public:
    enum class Verdict : std::uint8_t {
        first_contact,
        same_run,
        rebooted,
        refused,  // a new sender beyond the bound on senders tracked
    };

    explicit Reboot_detector(std::size_t max_senders) : max_senders_(max_senders) {}

    Verdict observe(const asio::ip::address_v4& sender, Channel channel, std::uint16_t session,
                    bool reboot_flag);
    // Forgets a sender on every channel (it went away, or its state was dropped).
    void forget(const asio::ip::address_v4& sender);
    std::size_t senders() const;

private:
    struct Last {
        std::uint16_t session = 0;
        bool reboot_flag = false;
    };
    using Key = std::pair<asio::ip::address_v4, Channel>;

    std::size_t max_senders_;
    std::map<Key, Last> last_;
};

}  // namespace qiva::someip::sd
