// Session ids of the messages this participant sends: counted from 1 separately for the
// multicast channel and for each unicast peer, with the reboot flag set on every channel
// until its counter wraps.
#pragma once

#include <cstdint>
#include <map>

#include <asio/ip/address_v4.hpp>

namespace qiva::someip::sd {

struct Session_stamp {
    std::uint16_t session = 1;
    bool reboot = true;
};

class Session_counter {
public:
    // The stamp for the next message on this channel.
    Session_stamp take();

private:
    Session_stamp next_;
};

class Session_counters {
public:
    Session_stamp take_multicast() { return multicast_.take(); }
    Session_stamp take_unicast(const asio::ip::address_v4& peer) { return unicast_[peer].take(); }

private:
    Session_counter multicast_;
    std::map<asio::ip::address_v4, Session_counter> unicast_;
};

}  // namespace qiva::someip::sd
