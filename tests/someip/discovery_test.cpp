// Two SOME/IP transports with service discovery in one process, each on an address of its own
// in a network namespace of the test's own: offers are found and followed until withdrawn
// (calls still waiting then fail) or until their TTL runs out, an instance that its restarted
// server offers anew is a new handle, subscriptions follow the server's acknowledgement and
// carry events, a subscriber that gave only a TCP endpoint gets its events over its
// connection, and discovery keeps its period while every pool thread is busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/service_finder.h"
#include "platform/log/log_capture.h"
#include "platform/someip/sd/sd_message.h"
#include "tests/someip/raw_peer.h"
#include "tests/someip/transport_fixture.h"
#include "tests/support/network_namespace.h"

namespace qiva::someip::testing {
namespace {

using namespace std::chrono_literals;
using ac::com::Subscription_state;
using ac::com::cpp_binding::Payload;
using eb::com::runtime::Service_handle_container;
using Clock = std::chrono::steady_clock;

constexpr const char* server_address = "127.0.0.2";
constexpr const char* client_address = "127.0.0.3";
constexpr const char* raw_address = "127.0.0.4";  // plain sockets acting as a peer
constexpr auto patience = 5s;

Transport_settings discovering(const char* address) {
    Transport_settings settings = local_settings();
    settings.address = address;
    settings.discovery = sd::Sd_settings{};
    return settings;
}

// What callbacks reported, in order, for the test thread to wait on.
template <typename T>
class Reports {
public:
    void add(T value) {
        std::lock_guard<std::mutex> lock(reports_mutex_);
        reports_.push_back(std::move(value));
        changed_.notify_all();
    }
    // Waits until the newest report is this one.
    bool wait_for_last(const std::function<bool(const T&)>& wanted) {
        std::unique_lock<std::mutex> lock(reports_mutex_);
        return changed_.wait_for(lock, patience,
                                 [&] { return !reports_.empty() && wanted(reports_.back()); });
    }
    bool wait_for_last(const T& wanted) {
        return wait_for_last([&](const T& value) { return value == wanted; });
    }
    std::vector<T> all() {
        std::lock_guard<std::mutex> lock(reports_mutex_);
        return reports_;
    }

private:
    std::mutex reports_mutex_;  // guards reports_
    std::condition_variable changed_;
    std::vector<T> reports_;
};

// What a plain socket on raw_address sends as the echo service's server: an offer of instance 1
// with this TTL and session, its endpoints at port 40000.
Bytes raw_offer(std::uint32_t ttl, std::uint16_t session) {
    sd::Entry offer;
    offer.type = static_cast<std::uint8_t>(sd::Entry_type::offer_service);
    offer.first = {0, 2};
    offer.service = echo_someip_service;
    offer.instance = 1;
    offer.major = 1;
    offer.ttl = ttl;
    const auto at = asio::ip::make_address_v4(raw_address);
    const sd::Sd_message message{session,
                                 sd::flag_reboot | sd::flag_unicast,
                                 {offer},
                                 {sd::ipv4_endpoint_option({at, 40000, Protocol::tcp}),
                                  sd::ipv4_endpoint_option({at, 40000, Protocol::udp})}};
    return sd::encode(message);
}

class Discovery_pair : public ::testing::Test {
protected:
    void SetUp() override {
        // First thing: no thread may exist yet when the process changes its namespace.
        const std::string unavailable =
            qiva::testing::enter_network_namespace({server_address, client_address, raw_address});
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        pool_ = std::make_shared<ac::com::static_thread_pool>(4);
        server_ = std::make_unique<Someip_transport>(discovering(server_address), pool_getter());
        client_ = std::make_unique<Someip_transport>(discovering(client_address), pool_getter());
    }
    void TearDown() override {
        withdraw();
        client_.reset();
        server_.reset();
        if (pool_) {
            pool_->stop();
        }
    }

    Someip_transport::Pool pool_getter() const {
        return [pool = pool_] { return pool; };
    }
    // The echo service's instance, with two events.
    void offer(const char* instance = "2") {
        if (!provider_) {
            provider_ = std::make_unique<Fake_provider>(echo_service, instance, pool_, 2);
        }
        server_->offer(*provider_);
        offered_ = true;
    }
    void withdraw() {
        if (offered_) {
            server_->stop_offer(*provider_);
            offered_ = false;
        }
    }
    // The client's handles of the echo service once the finder's way of looking shows them.
    Service_handle_container found_once(std::size_t count) {
        Reports<Service_handle_container> seen;
        const std::uint64_t watch =
            client_->watch(echo_service, "*", [&] { seen.add(client_->find(echo_service, "*")); });
        seen.wait_for_last([&](const Service_handle_container& h) { return h.size() == count; });
        client_->unwatch(watch);
        return client_->find(echo_service, "*");
    }

    std::shared_ptr<ac::com::static_thread_pool> pool_;
    std::unique_ptr<Fake_provider> provider_;
    bool offered_{false};
    std::unique_ptr<Someip_transport> server_;
    std::unique_ptr<Someip_transport> client_;
};

TEST_F(Discovery_pair, OffersAreFoundAndFollowedUntilWithdrawn) {
    Reports<Service_handle_container> seen;
    const std::uint64_t watch =
        client_->watch(echo_service, "*", [&] { seen.add(client_->find(echo_service, "*")); });
    offer("2");
    ASSERT_TRUE(seen.wait_for_last([](const auto& handles) { return handles.size() == 1; }));
    const eb::com::runtime::Service_handle handle = seen.all().back().front();
    EXPECT_EQ(handle.instance_id(), "2");
    EXPECT_EQ(handle.endpoint(),
              std::string(server_address) + ":" + std::to_string(server_->port(2)));

    const auto remote = client_->connect(handle);
    Reports<bool> availability;
    remote->set_availability_handler([&](bool available) { availability.add(available); });
    EXPECT_TRUE(remote->is_available());
    EXPECT_EQ(wait(remote->call(fake_method::echo, {1, 2})).outcome, Outcome::reply);
    auto held = remote->call(fake_method::hold, {7});
    ASSERT_TRUE(provider_->wait_for_requests(2));

    // The withdrawal reaches the client by its StopOffer, long before any time-out.
    withdraw();
    EXPECT_TRUE(availability.wait_for_last(false));
    EXPECT_TRUE(seen.wait_for_last([](const auto& handles) { return handles.empty(); }));
    EXPECT_EQ(wait(std::move(held), 1s).outcome, Outcome::service_not_available);
    EXPECT_EQ(wait(remote->call(fake_method::echo, {}), 1s).outcome,
              Outcome::service_not_available);
    provider_->release();  // its answer finds nobody waiting any more

    offer("2");
    EXPECT_TRUE(availability.wait_for_last(true));
    EXPECT_TRUE(seen.wait_for_last([](const auto& handles) { return handles.size() == 1; }));
    EXPECT_EQ(wait(remote->call(fake_method::echo, {3})).outcome, Outcome::reply);
    client_->unwatch(watch);
}

TEST_F(Discovery_pair, SubscriptionsFollowTheServersAcknowledgementAndCarryEvents) {
    ara::log::Log_capture capture;
    offer("1");
    const Service_handle_container handles = found_once(1);
    ASSERT_EQ(handles.size(), 1U);
    const auto remote = client_->connect(handles.front());

    Reports<Payload> samples;
    Reports<Subscription_state> states;
    ac::com::Event_subscription subscription =
        remote->subscribe(1, {[&](const Payload& sample) { samples.add(sample); },
                              [&](Subscription_state state) { states.add(state); }});
    ASSERT_TRUE(states.wait_for_last(Subscription_state::subscribed));
    EXPECT_EQ(states.all().front(), Subscription_state::subscription_pending);
    // A new subscriber asks the event for its current value.
    EXPECT_EQ(provider_->wait_for_update_requests(1), std::vector<std::uint16_t>{1});

    server_->send_event(*provider_, 0, std::make_shared<Payload>(Payload{0x22}));
    server_->send_event(*provider_, 1, std::make_shared<Payload>(Payload{0x11}));
    ASSERT_TRUE(samples.wait_for_last(Payload{0x11}));
    EXPECT_EQ(samples.all(), std::vector<Payload>{{0x11}});

    // An eventgroup the instance does not have is refused and stays pending.
    Reports<Subscription_state> refused;
    ac::com::Event_subscription unknown = remote->subscribe(
        7, {[](const Payload&) {}, [&](Subscription_state state) { refused.add(state); }});
    EXPECT_TRUE(capture.wait_for("unknown eventgroup", patience));
    // The state the subscription starts with runs on a pool thread that may come after the
    // refusal's round trip; the refusal itself adds nothing to it.
    EXPECT_TRUE(refused.wait_for_last(Subscription_state::subscription_pending));
    EXPECT_EQ(refused.all(),
              std::vector<Subscription_state>{Subscription_state::subscription_pending});

    // Withdrawn: pending; offered anew: subscribed again, and asked for the value again.
    withdraw();
    EXPECT_TRUE(states.wait_for_last(Subscription_state::subscription_pending));
    offer("1");
    EXPECT_TRUE(states.wait_for_last(Subscription_state::subscribed));
    EXPECT_EQ(provider_->wait_for_update_requests(2), (std::vector<std::uint16_t>{1, 1}));
    server_->send_event(*provider_, 1, std::make_shared<Payload>(Payload{0x33}));
    EXPECT_TRUE(samples.wait_for_last(Payload{0x33}));
}

// A plain socket stands in for a server that offers once and then falls silent.
TEST_F(Discovery_pair, AnOfferThatIsNotRenewedExpiresWithItsTtl) {
    Reports<Service_handle_container> seen;
    const std::uint64_t watch =
        client_->watch(echo_service, "*", [&] { seen.add(client_->find(echo_service, "*")); });
    Raw_udp peer(raw_address, sd::sd_port);
    peer.send_to(client_address, sd::sd_port, raw_offer(1, 1));

    ASSERT_TRUE(seen.wait_for_last([](const auto& handles) {
        return handles.size() == 1 && handles.front().endpoint() == "127.0.0.4:40000";
    }));
    const auto learnt = Clock::now();
    ASSERT_TRUE(seen.wait_for_last([](const auto& handles) { return handles.empty(); }));
    EXPECT_GE(Clock::now() - learnt, 900ms);
    client_->unwatch(watch);
}

// A plain socket stands in for a server that is killed and started again at once: its next
// offer comes with the reboot flag and a session counter that went back, from the same
// endpoint. That is another offer of the instance, and a search is told of it (a proxy built
// from the old handle belongs to the run that is gone).
TEST_F(Discovery_pair, AnInstanceOfferedAnewByItsRestartedServerIsANewHandle) {
    Reports<Service_handle_container> seen;
    ac::com::runtime::Service_finder finder(
        [this] { return std::vector<ac::com::Consumer_transport*>{client_.get()}; }, pool_getter());
    const std::uint64_t search = finder.start_find(
        echo_service, "*", [&](Service_handle_container handles) { seen.add(std::move(handles)); });
    Raw_udp peer(raw_address, sd::sd_port);
    const auto send_offer = [&](std::uint16_t session) {
        peer.send_to(client_address, sd::sd_port, raw_offer(3, session));
    };
    send_offer(5);  // the first run, some messages in
    ASSERT_TRUE(seen.wait_for_last([](const auto& handles) { return handles.size() == 1; }));
    const eb::com::runtime::Service_handle first = seen.all().back().front();
    send_offer(6);  // renewed: the same offer
    send_offer(1);  // the second run
    ASSERT_TRUE(seen.wait_for_last(
        [&](const auto& handles) { return handles.size() == 1 && handles.front() != first; }));
    const eb::com::runtime::Service_handle second = seen.all().back().front();
    EXPECT_EQ(second.instance_id(), first.instance_id());
    EXPECT_EQ(second.endpoint(), first.endpoint());
    finder.stop_find(search);
}

// A plain socket pair stands in for a peer that subscribes with a TCP endpoint only, after
// opening its connection, as standard clients may.
TEST_F(Discovery_pair, ASubscriberWithOnlyATcpEndpointGetsItsEventsOverItsConnection) {
    offer("1");
    Raw_tcp connection(server_address, server_->port(1), raw_address);
    Raw_udp discovery(raw_address, sd::sd_port);

    sd::Entry subscribe;
    subscribe.type = static_cast<std::uint8_t>(sd::Entry_type::subscribe_eventgroup);
    subscribe.first = {0, 1};
    subscribe.service = echo_someip_service;
    subscribe.instance = 1;
    subscribe.major = 1;
    subscribe.ttl = 3;
    subscribe.eventgroup = Deployment::eventgroup(1);
    sd::Sd_message message;
    message.session = 1;
    message.flags = sd::flag_reboot | sd::flag_unicast;
    message.entries = {subscribe};
    message.options = {sd::ipv4_endpoint_option(
        {asio::ip::make_address_v4(raw_address), connection.local_port(), Protocol::tcp})};
    discovery.send_to(server_address, sd::sd_port, sd::encode(message));

    const auto answer = discovery.receive(patience);
    ASSERT_TRUE(answer);
    sd::Sd_message ack;
    ASSERT_EQ(sd::decode(answer->data(), answer->size(), ack), sd::Message_error::none);
    ASSERT_EQ(ack.entries.size(), 1U);
    EXPECT_EQ(ack.entries[0].type,
              static_cast<std::uint8_t>(sd::Entry_type::subscribe_eventgroup_ack));
    EXPECT_GT(ack.entries[0].ttl, 0U);
    ASSERT_EQ(provider_->wait_for_update_requests(1), std::vector<std::uint16_t>{1});

    server_->send_event(*provider_, 1, std::make_shared<Payload>(Payload{0xAB, 0xCD}));
    const auto notification = connection.receive(patience);
    ASSERT_TRUE(notification);
    Header expected;
    expected.service_id = echo_someip_service;
    expected.method_id = Deployment::wire_event_id(1);
    expected.message_type = message_type::notification;
    const Header got = header_of(*notification);
    EXPECT_EQ(got.service_id, expected.service_id);
    EXPECT_EQ(got.method_id, expected.method_id);
    EXPECT_EQ(got.client_id, 0);
    EXPECT_EQ(got.message_type, expected.message_type);
    EXPECT_EQ(Bytes(notification->begin() + header_size, notification->end()), (Bytes{0xAB, 0xCD}));
}

TEST_F(Discovery_pair, OffersKeepTheirPeriodWhileEveryPoolThreadIsBusy) {
    Raw_udp group(sd::sd_multicast_group().to_string(), sd::sd_port, raw_address);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (std::size_t thread = 0; thread < pool_->num_threads(); ++thread) {
        pool_->post([released] { released.wait(); });
    }
    struct Release_guard {
        std::promise<void>& promise;
        ~Release_guard() { promise.set_value(); }
    } guard{release};

    offer("1");
    // The first offer, three repetitions within tens of milliseconds, then one a second.
    std::vector<Clock::time_point> offers;
    const auto until = Clock::now() + 3500ms;
    while (Clock::now() < until) {
        const auto datagram = group.receive_from(100ms);
        sd::Sd_message message;
        if (!datagram || datagram->address != server_address ||
            sd::decode(datagram->bytes.data(), datagram->bytes.size(), message) !=
                sd::Message_error::none) {
            continue;
        }
        for (const sd::Entry& entry : message.entries) {
            if (entry.type == static_cast<std::uint8_t>(sd::Entry_type::offer_service) &&
                entry.service == echo_someip_service && entry.ttl == 3) {
                offers.push_back(Clock::now());
            }
        }
    }
    ASSERT_GE(offers.size(), 6U);
    EXPECT_LT(offers[3] - offers[0], 200ms);
    for (std::size_t i = 4; i < offers.size(); ++i) {
        const auto gap = offers[i] - offers[i - 1];
        EXPECT_GT(gap, 800ms) << "offer " << i;
        EXPECT_LT(gap, 1300ms) << "offer " << i;
    }
}

}  // namespace
}  // namespace qiva::someip::testing
