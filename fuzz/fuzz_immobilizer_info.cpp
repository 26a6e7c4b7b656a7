// The immobilizer's `info` field as a sample arrives at the daemon: the proxy event decodes
// the payload into its cache (or drops it), and the immobilizer client announces the VINs of
// the newest value. Only 17-character VINs of decoded elements may reach the core, in element
// order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/proxy_event.h"
#include "core/lib_qiva.h"
#include "platform/log/com_logger.h"
#include "service/immobilizer_client.h"

namespace {

using Info = zet::services::immobilizer::Immobilizer::Info;
namespace proxy = ac::com::cpp_binding::proxy;

// The facade as the client sees it; only the announcements are recorded.
class Recording_lib final : public Lib_qiva {
public:
    Qiva_result AnnounceVIN(const std::uint8_t vin[17]) override {
        announced.emplace_back(reinterpret_cast<const char*>(vin), 17);
        return QIVA_OK;
    }
    std::vector<std::string> announced;
};

struct Harness {
    Harness() {
        // Every incident is built, as with the communication logger at debug.
        ac::com::cpp_binding::logger().set_level(ara::log::LogLevel::kDebug);
    }
    std::shared_ptr<ac::com::static_thread_pool> pool =
        std::make_shared<ac::com::static_thread_pool>(1);
    std::shared_ptr<proxy::Event_state> state = std::make_shared<proxy::Event_state>(
        proxy::Proxy_identity{
            "zet::services::immobilizer::Immobilizer", "1",
            ac::com::cpp_binding::trace::Trace_logger(ac::com::cpp_binding::logger())},
        0, pool);
};

Harness& harness() {
    static Harness instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    ::setenv("QIVA_PLATFORM_LOG_CONSOLE", "0", 1);
    ::setenv("QIVA_PLATFORM_LOG_DLT", "0", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& fixture = harness();
    proxy::Sample_cache<Info> cache;
    cache.reset(10);
    const ac::com::cpp_binding::Payload payload(data, data + size);
    proxy::Event<Info>::receive_payload(fixture.state, cache,
                                        ac::com::cpp_binding::default_settings, payload);
    std::optional<Info> newest;
    cache.take_new([&](const std::shared_ptr<const Info>& sample) { newest = *sample; });
    if (!newest) {
        return 0;
    }
    Recording_lib lib;
    qiva::service::Immobilizer_client client(lib);
    client.announce_vins(*newest);
    std::vector<std::string> expected;
    for (const auto& element : *newest) {
        if (element.vin && element.vin->size() == 17) {
            expected.push_back(*element.vin);
        }
    }
    if (lib.announced != expected) {
        __builtin_trap();
    }
    return 0;
}
