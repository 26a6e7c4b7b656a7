// Collects the entries that one step of the protocol wants to send, packs them into as few
// messages per destination as fit a datagram (entries sharing options reference one copy),
// and stamps each message with the session id of its channel when it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "platform/someip/sd/sd_message.h"
#include "platform/someip/sd/session_counter.h"

namespace qiva::someip::sd {

// One datagram for port 30490 of the destination (the multicast group when multicast).
struct Datagram {
    asio::ip::address_v4 destination;
    bool multicast = false;
    std::vector<std::uint8_t> bytes;
};

class Datagram_sink {
public:
    virtual void send(const Datagram& datagram) = 0;

protected:
    Datagram_sink() = default;
    Datagram_sink(const Datagram_sink&) = default;
    Datagram_sink& operator=(const Datagram_sink&) = default;
    ~Datagram_sink() = default;
};

class Outbox {
public:
    Outbox(bool multicast, std::vector<asio::ip::address_v4> peers, Datagram_sink& sink);

    void set_multicast(bool multicast) { multicast_ = multicast; }
    bool multicast() const { return multicast_; }
    const std::vector<asio::ip::address_v4>& peers() const { return peers_; }

    // Every participant: the multicast group when in use, and each configured peer.
    void to_everyone(const Entry& entry, const std::vector<Option>& options);
    void to_peer(const asio::ip::address_v4& peer, const Entry& entry,
                 const std::vector<Option>& options);
    // Sends what was queued, in the order the destinations were first used.
    void flush();

private:
    struct Queue {
        bool everyone = false;
        asio::ip::address_v4 peer;
        std::vector<Sd_message> messages;
        std::size_t last_size = 0;  // encoded size of messages.back()
    };

    Queue& queue_for(bool everyone, const asio::ip::address_v4& peer);
    static void add(Queue& queue, const Entry& entry, const std::vector<Option>& options);
    void send(Sd_message& message, bool multicast, const asio::ip::address_v4& peer);

    bool multicast_;
    std::vector<asio::ip::address_v4> peers_;
    Datagram_sink& sink_;
    Session_counters sessions_;
    std::vector<Queue> queues_;
};

}  // namespace qiva::someip::sd
