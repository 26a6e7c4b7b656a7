// The control unit's identification string: exactly 23 bytes in a file the platform provides,
// read once at start-up and announced to the core.
#include <cstdint>
#include <fstream>
#include <string_view>

#include "core/qiva_api.h"
#include "platform/fs/platform_path.h"
#include "platform/log/logging.h"
#include "service/qiva_service.h"

namespace qiva::service {
namespace {

constexpr std::size_t kPexorIdLength = 23;

}  // namespace

void Qiva_service::announce_pexor_id(const std::string& path) {
    std::ifstream file(platform::resolve_path(path), std::ios::binary);
    if (!file) {
        ara::log::LogError() << "Opening file " << path << " failed.";
        return;
    }
    // Zero-filled and one byte longer than is read, so the core gets a terminated string;
    // reading one byte beyond the string tells a longer file from a valid one.
    char buffer[kPexorIdLength + 2] = {};
    file.read(buffer, kPexorIdLength + 1);
    const auto count = static_cast<unsigned long>(file.gcount());
    if (count != kPexorIdLength) {
        ara::log::LogError() << "Reading file " << path << " failed. Unexpectedly read " << count
                             << " chars.";
        return;
    }
    const std::string_view content(buffer, kPexorIdLength);
    ara::log::LogDebug() << "Read file " << path << " successfully: " << content;
    const Qiva_result result =
        libQIVA_AnnouncePexorID(reinterpret_cast<const std::uint8_t*>(buffer));
    if (result != QIVA_OK) {
        ara::log::LogError() << "AnnouncePexorID failed with: " << result;
    } else {
        ara::log::LogDebug() << "Announced PEXOR_ID " << content << " successfully.";
    }
}

}  // namespace qiva::service
