// Console sink: one line per message on stderr (time, app id, context, level, text).
#include <cstdio>
#include <ctime>

#include "platform/log/log_registry.h"

namespace ara::log::detail {
namespace {

class Console_sink final : public Sink {
public:
    explicit Console_sink(std::string app_id) : app_id_(std::move(app_id)) {}

    void write(const Logger& /*logger*/, const Record& record) override {
        // The time is split into whole seconds and a microsecond remainder. For example, 12.345678
        // s gives 12 and 345678, and the remainder is printed as the six-digit fraction after the
        // stamp.
        const auto since_epoch = record.time.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds);
        const std::time_t whole = static_cast<std::time_t>(seconds.count());
        std::tm utc{};
        // gmtime_r fills the local utc instead of a shared static buffer, and the stamp is in UTC.
        gmtime_r(&whole, &utc);
        char stamp[32];
        // The 32-byte buffer holds the 19-character stamp with room to spare.
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
        // The app id is fixed when the sink is built. The registry builds a new console sink when
        // init changes the id.
        std::fprintf(stderr, "%s.%06ld %s %s %s %s\n", stamp, static_cast<long>(micros.count()),
                     app_id_.c_str(), record.context_id.c_str(), to_string(record.level),
                     record.text.c_str());
    }

private:
    std::string app_id_;
};

}  // namespace

// The registry calls this factory, and the sink type stays private to this file.
std::unique_ptr<Sink> make_console_sink(std::string app_id) {
    return std::make_unique<Console_sink>(std::move(app_id));
}

}  // namespace ara::log::detail
