/*
 * Follows the immobilizer service through the runtime's find callback and keeps one proxy for each
 * appearance of the service. Each new proxy subscribes to the info field. Each value that arrives
 * has its VINs checked and announced to the core. proxy_mutex is shared by the find handler, the
 * receive handler and the callers. Any proxy that is replaced is destroyed only after that lock is
 * released.
 */
#include "service/immobilizer_client.h"

#include <optional>
#include <utility>

#include "platform/log/logging.h"

namespace qiva::service {
namespace {

using zet::services::immobilizer::Immobilizer;
using zet::services::immobilizer::proxy::ImmobilizerProxy;

constexpr const char* kAnyInstance = "*";
constexpr std::size_t kVinLength = 17;

}  // namespace

Immobilizer_client::Immobilizer_client(Lib_qiva_interface& lib_) : lib(&lib_) {}

Immobilizer_client::~Immobilizer_client() {
    find_handle.reset();  // no find handler runs after this
    // The proxy is moved out under the lock but destroyed when the destructor returns, after the
    // lock is released.
    std::unique_ptr<ImmobilizerProxy> last;
    {
        std::lock_guard<std::mutex> lock(proxy_mutex);
        last = std::move(proxy);
    }
}

bool Immobilizer_client::has_proxy() {
    std::lock_guard<std::mutex> lock(proxy_mutex);
    return proxy != nullptr;
}

void Immobilizer_client::start_find_service() {
    // stop_find_service clears only the handle. If a proxy was kept after a stop, a later start
    // does nothing.
    if (has_proxy() || find_handle) {
        return;
    }
    ara::log::LogDebug() << "Start find service (Immobilizer)..";
    // The callback captures this, so the client must outlive the search handle.
    find_handle = ImmobilizerProxy::StartFindService(
        [this](eb::com::runtime::Service_handle_container handles) {
            find_service_callback(std::move(handles));
        },
        kAnyInstance);
}

void Immobilizer_client::stop_find_service() {
    if (!find_handle) {
        return;
    }
    ara::log::LogDebug() << "Stop find service (Immobilizer)..";
    ImmobilizerProxy::StopFindService(*find_handle);
    find_handle.reset();
}

void Immobilizer_client::find_service_callback(eb::com::runtime::Service_handle_container handles) {
    ara::log::LogDebug() << "Immobilizer: find_service_callback, checking result";
    // The proxy replaced here is destroyed outside the lock: that waits for its receive
    // handler, which may be waiting for the lock.
    std::unique_ptr<ImmobilizerProxy> previous;
    // An empty list means the service went away. The proxy is dropped, and later info callbacks
    // find it null and return.
    if (handles.empty()) {
        std::lock_guard<std::mutex> lock(proxy_mutex);
        previous = std::move(proxy);
        return;
    }
    // Only the first instance found is used.
    const eb::com::runtime::Service_handle& handle = handles.front();
    ara::log::LogDebug() << "Immobilizer: " << handle.to_string();
    // Built before the lock is taken; only the swap happens under it.
    auto fresh = std::make_unique<ImmobilizerProxy>(handle);
    {
        std::lock_guard<std::mutex> lock(proxy_mutex);
        previous = std::move(proxy);
        proxy = std::move(fresh);
    }
    previous.reset();
    ara::log::LogDebug() << "Immobilizer: subscribing to field info";
    // Called after the lock block has closed, because register_for_info takes the same
    // non-recursive mutex.
    register_for_info();
}

void Immobilizer_client::register_for_info() {
    ara::log::LogDebug() << "Immobilizer_client: register_for_info";
    // The lock is held across Subscribe and SetReceiveHandler, so the proxy cannot be swapped
    // between the two calls.
    std::lock_guard<std::mutex> lock(proxy_mutex);
    if (!proxy) {
        return;
    }
    proxy->info.Subscribe(kInfoSampleCapacity);
    ara::log::LogDebug() << "Immobilizer_client: subscribed";
    proxy->info.SetReceiveHandler([this] { info_notification_callback(); });
    ara::log::LogDebug() << "Immobilizer_client: registered handler";
}

void Immobilizer_client::info_notification_callback() {
    ara::log::LogDebug() << "Immobilizer_client: info_notification_callback";
    // Each sample overwrites newest. With three queued values, only the last one delivered is
    // announced.
    std::optional<Immobilizer::Info> newest;
    {
        std::lock_guard<std::mutex> lock(proxy_mutex);
        if (!proxy) {
            return;
        }
        proxy->info.GetNewSamples(
            [&newest](const std::shared_ptr<const Immobilizer::Info>& sample) {
                newest = *sample;
            });
    }
    if (!newest) {
        return;
    }
    ara::log::LogDebug() << "Immobilizer_client: new data available";
    // Announced outside the lock, so a slow core call does not block the find handler.
    announce_vins(*newest);
}

void Immobilizer_client::announce_vins(const Immobilizer::Info& info) {
    for (const auto& element : info) {
        if (!element.vin) {
            ara::log::LogDebug() << "Immobilizer_client: received VIN is null.";
            continue;
        }
        const std::string& vin = *element.vin;
        ara::log::LogDebug() << "Immobilizer_client: received VIN=" << vin;
        // A 16-character VIN, for example, is logged with its length and skipped. The core only
        // ever gets 17 bytes.
        if (vin.size() != kVinLength) {
            ara::log::LogError() << "Immobilizer_client: VIN received with incorrect length="
                                 << static_cast<unsigned long>(vin.size());
            continue;
        }
        // Only a pointer is passed; the length is implied by the check above. The result is only
        // logged, and the remaining VINs are still announced.
        const Qiva_result result =
            lib->AnnounceVIN(reinterpret_cast<const std::uint8_t*>(vin.data()));
        ara::log::LogDebug() << "Immobilizer_client: announce_vin(" << vin << ") result=" << result;
    }
}

}  // namespace qiva::service
