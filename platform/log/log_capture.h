// In-memory sink for tests: records every message while it exists and lets a test wait
// for a message instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/sink.h"

namespace ara::log {

class Log_capture final : public Sink {
public:
    Log_capture();
    ~Log_capture() override;
    Log_capture(const Log_capture&) = delete;
    Log_capture& operator=(const Log_capture&) = delete;

    void write(const Logger& logger, const Record& record) override;

    std::vector<Record> records() const;
    // Texts of the records of one context (all contexts when empty).
    std::vector<std::string> texts(std::string_view context_id = {}) const;
    bool contains(std::string_view text) const;
    std::size_t count(std::string_view text) const;
    // Waits until a record containing text has arrived; false on time-out.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout) const;
    void clear();

private:
    mutable std::mutex records_mutex_;
    mutable std::condition_variable records_changed_;
    std::vector<Record> records_;
};

}  // namespace ara::log
