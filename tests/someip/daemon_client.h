// What the tests of the daemon on the wire do as its client: one method of each of the
// thirteen services, continuous finds of them through the runtime's finder, the ApplServices
// events and container loads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/codec.h"
#include "core/type_id_config.h"
#include "platform/com/remote_service.h"
#include "platform/com/service_finder.h"
#include "tests/someip/raw_peer.h"
#include "tests/someip/transport_fixture.h"

namespace qiva::someip::testing {

// Full service names, passed as the service argument of finds and calls; the same strings are the
// keys of the maps in Finds and in the fixtures that open remotes by name.
inline constexpr const char* appl_services = "qiva::interfaces::applservices::ApplServices";
inline constexpr const char* type_id_access = "qiva::interfaces::typeidaccess::TypeIdAccess";
inline constexpr const char* handle_dlc =
    "zet::services::diag::r_c00a::RoutineService_QivaHandleDownloadcontainer";

// Event ids passed to Remote_service::subscribe; Key_type_events keys its states, counts and
// samples by these values.
inline constexpr std::uint16_t after_call_event = 0;   // KeyTypeUpdatedAfterCall
inline constexpr std::uint16_t before_call_event = 1;  // KeyTypeUpdatedBeforeCall

using Meta = std::map<std::string, std::string>;

// Packs the arguments, in order, into one tuple and encodes it with the binding's default
// settings, so encode(Meta{}, std::uint8_t{0}, bytes) gives a single payload for all three.
template <typename... Args>
Bytes encode(const Args&... arguments) {
    Bytes out;
    ac::com::cpp_binding::encode_arguments(std::make_tuple(arguments...), out,
                                           ac::com::cpp_binding::default_settings);
    return out;
}

// One method of each service, with a request it takes.
struct First_call {
    const char* service;
    std::uint16_t method;
    // An empty request sends the method no argument bytes.
    Bytes request;
};

inline std::vector<First_call> first_calls() {
    // One empty Meta is encoded once and copied into each of the ten data-identifier and routine
    // entries.
    const Bytes cancel = encode(Meta{});
    // Thirteen entries, one per service; TypeIdAccess method 4 gets the root type id, and
    // ApplServices and DiagServices take no payload.
    return {
        {type_id_access, 4, encode(core::kRootTypeId)},
        {appl_services, 0, {}},
        {"qiva::interfaces::diagservices::DiagServices", 7, {}},
        {"zet::services::diag::d_2c55::DataIdentifier_QivaQivavin", 0, cancel},
        {"zet::services::diag::d_2c56::DataIdentifier_QivaTrainingCounter", 0, cancel},
        {"zet::services::diag::d_2c57::DataIdentifier_QivaMissingKeyHistory", 0, cancel},
        {"zet::services::diag::d_2c60::DataIdentifier_QivaKeyList", 0, cancel},
        {handle_dlc, 0, cancel},
        {"zet::services::diag::r_c00b::RoutineService_QivaCheckVerificationHash", 0, cancel},
        {"zet::services::diag::r_c00c::RoutineService_QivaGetIdentityHash", 0, cancel},
        {"zet::services::diag::r_c00d::RoutineService_QivaGetPssHash", 0, cancel},
        {"zet::services::diag::r_c00f::RoutineService_QivaGetState", 0, cancel},
        {"zet::services::diag::r_0648::RoutineService_QivaDebug", 0, cancel},
    };
}

// Continuous finds of several services through the runtime's finder, with what each handler
// was given last and how often it was given an empty list.
class Finds {
public:
    Finds(ac::com::runtime::Service_finder& finder, std::vector<std::string> services,
          std::chrono::milliseconds patience)
        : finder_(finder), services_(std::move(services)), patience_(patience) {
        for (const std::string& service : services_) {
            // The handler captures this, so the finds must be stopped before the members go; the
            // destructor does that first. It takes finds_mutex_ because wait_all and handle read
            // the same maps.
            ids_.push_back(finder_.start_find(service, "*", [this, service](auto handles) {
                std::lock_guard<std::mutex> lock(finds_mutex_);
                // Counts empty lists; wait_all(false) needs at least one of them, not merely an
                // absent entry.
                empty_lists_[service] += handles.empty() ? 1 : 0;
                last_[service] = std::move(handles);
                changed_.notify_all();
            }));
        }
    }
    ~Finds() {
        for (const std::uint64_t id : ids_) {
            // Stops each find by the id start_find returned in the constructor.
            finder_.stop_find(id);
        }
    }
    // Handlers hold this pointer, so a copy would leave them writing to the original.
    Finds(const Finds&) = delete;
    Finds& operator=(const Finds&) = delete;

    // Waits until every service has one instance (found) or none after having had one.
    bool wait_all(bool found) {
        std::unique_lock<std::mutex> lock(finds_mutex_);
        // The predicate runs under the lock, first at once and then on each notify; the result is
        // false if patience_ runs out first. found needs exactly one handle, so a service seen
        // with two instances does not count; empty_lists_[s] inserts a zero for a service not yet
        // reported.
        return changed_.wait_for(lock, patience_, [&] {
            return std::all_of(services_.begin(), services_.end(), [&](const std::string& s) {
                const auto last = last_.find(s);
                return found ? last != last_.end() && last->second.size() == 1
                             : empty_lists_[s] > 0 && last != last_.end() && last->second.empty();
            });
        });
    }
    eb::com::runtime::Service_handle handle(const std::string& service) {
        std::lock_guard<std::mutex> lock(finds_mutex_);
        // Precondition: wait_all(true) has returned true. at() throws for a service never
        // reported.
        return last_.at(service).front();
    }

private:
    ac::com::runtime::Service_finder& finder_;
    const std::vector<std::string> services_;
    const std::chrono::milliseconds patience_;
    std::vector<std::uint64_t> ids_;
    std::mutex finds_mutex_;  // guards last_ and empty_lists_
    std::condition_variable changed_;
    std::map<std::string, eb::com::runtime::Service_handle_container> last_;
    std::map<std::string, int> empty_lists_;
};

// The two ApplServices events as the client receives them, with their subscription states.
class Key_type_events {
public:
    Key_type_events(ac::com::Remote_service& remote, std::chrono::milliseconds patience)
        : patience_(patience) {
        for (const std::uint16_t event : {before_call_event, after_call_event}) {
            // Before-call is subscribed first, then after-call; each gets a sample handler and a
            // state handler that capture this and the event id.
            subscriptions_.push_back(remote.subscribe(
                event,
                {[this, event](const ac::com::cpp_binding::Payload& sample) {
                     add_sample(event, sample);
                 },
                 [this, event](ac::com::Subscription_state state) { add_state(event, state); }}));
        }
    }
    // Waits until both subscriptions report subscribed for the n-th time.
    bool wait_subscribed(int times) {
        std::unique_lock<std::mutex> lock(events_mutex_);
        // subscribed_ counts entries into subscribed, so after a resubscription times=2 waits for
        // the second; operator[] inserts 0 for an event with no state yet.
        return changed_.wait_for(lock, patience_, [&] {
            return subscribed_[before_call_event] >= times &&
                   subscribed_[after_call_event] >= times;
        });
    }
    bool wait_pending() {
        std::unique_lock<std::mutex> lock(events_mutex_);
        // Only the latest state counts: a pending state already followed by subscribed does not
        // satisfy this.
        return changed_.wait_for(lock, patience_, [&] {
            return state_[before_call_event] == ac::com::Subscription_state::subscription_pending &&
                   state_[after_call_event] == ac::com::Subscription_state::subscription_pending;
        });
    }
    // Waits for both events' next samples; the type ids each carried.
    std::map<std::uint16_t, std::vector<std::uint16_t>> wait_samples() {
        std::unique_lock<std::mutex> lock(events_mutex_);
        // The timeout result is dropped, so callers check the size. Two samples of one event also
        // meet >= 2, and emplace keeps the first: [(1,a),(1,b)] gives {1: a}, size 1.
        changed_.wait_for(lock, patience_, [&] { return samples_.size() >= 2; });
        std::map<std::uint16_t, std::vector<std::uint16_t>> taken;
        for (const auto& [event, ids] : samples_) {
            taken.emplace(event, ids);
        }
        samples_.clear();
        return taken;
    }
    void forget_samples() {
        // Drops what arrived so far, so the next wait_samples sees only later samples.
        std::lock_guard<std::mutex> lock(events_mutex_);
        samples_.clear();
    }
    // Ends the subscriptions while this object, whose handlers they hold, still lives; stored
    // samples and states stay.
    void end() { subscriptions_.clear(); }

private:
    void add_sample(std::uint16_t event, const ac::com::cpp_binding::Payload& sample) {
        std::vector<std::uint16_t> ids;
        ac::com::cpp_binding::Payload_reader reader(sample);
        // Decodes before taking the lock, so the critical section is only the append.
        ac::com::cpp_binding::decode(reader, ids, ac::com::cpp_binding::default_settings);
        std::lock_guard<std::mutex> lock(events_mutex_);
        samples_.emplace_back(event, std::move(ids));
        changed_.notify_all();
    }
    void add_state(std::uint16_t event, ac::com::Subscription_state state) {
        std::lock_guard<std::mutex> lock(events_mutex_);
        state_[event] = state;
        // state_ keeps only the latest state; subscribed_ counts every report of subscribed.
        subscribed_[event] += state == ac::com::Subscription_state::subscribed ? 1 : 0;
        changed_.notify_all();
    }

    const std::chrono::milliseconds patience_;
    std::mutex events_mutex_;  // guards everything below
    std::condition_variable changed_;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> samples_;
    std::map<std::uint16_t, ac::com::Subscription_state> state_;
    std::map<std::uint16_t, int> subscribed_;
    // Declared last, so destroyed first, before the mutex and maps its handlers use.
    std::vector<ac::com::Event_subscription> subscriptions_;
};

// Routine 0xC00A: Start with the container, then RequestResults, which reports success.
inline void load(ac::com::Remote_service& routine, const Bytes& bytes,
                 std::chrono::milliseconds patience) {
    // Method 2 with an empty Meta, a zero byte and the container. ASSERT_EQ returns only from
    // load, so a caller that must stop on failure checks for a fatal failure itself.
    const Call_result started =
        wait(routine.call(2, encode(Meta{}, std::uint8_t{0}, bytes)), patience);
    ASSERT_EQ(started.outcome, Outcome::reply) << started.text;
    EXPECT_EQ(started.reply.return_code, 0);
    // Method 1 with an empty Meta; its payload is compared byte for byte with the expected reply.
    const Call_result results = wait(routine.call(1, encode(Meta{})), patience);
    ASSERT_EQ(results.outcome, Outcome::reply) << results.text;
    EXPECT_EQ(results.reply.payload, (Bytes{0x24, 0x00}));
}

}  // namespace qiva::someip::testing
