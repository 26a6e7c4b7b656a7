/*
 * A test sink that copies each record into a vector under its own mutex. The constructor registers
 * it with the log registry and the destructor removes it, so it sees only messages emitted while
 * it exists. After each append, the writer notifies a condition variable, and wait_for blocks on
 * it until a matching text appears. Every text query matches by substring.
 */
#include "platform/log/log_capture.h"

#include <algorithm>

namespace ara::log {

Log_capture::Log_capture() {
    add_sink(*this);
}

Log_capture::~Log_capture() {
    remove_sink(*this);
}

// The registry calls this with its lock held. The notify comes after records_mutex_ is released,
// so a woken waiter can take it at once.
void Log_capture::write(const Logger& /*logger*/, const Record& record) {
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        records_.push_back(record);
    }
    records_changed_.notify_all();
}

std::vector<Record> Log_capture::records() const {
    std::lock_guard<std::mutex> lock(records_mutex_);
    return records_;
}

// An empty context_id matches every record.
std::vector<std::string> Log_capture::texts(std::string_view context_id) const {
    std::lock_guard<std::mutex> lock(records_mutex_);
    std::vector<std::string> result;
    for (const Record& record : records_) {
        if (context_id.empty() || record.context_id == context_id) {
            result.push_back(record.text);
        }
    }
    return result;
}

bool Log_capture::contains(std::string_view text) const {
    return count(text) > 0;
}

std::size_t Log_capture::count(std::string_view text) const {
    std::lock_guard<std::mutex> lock(records_mutex_);
    return static_cast<std::size_t>(std::count_if(
        records_.begin(), records_.end(),
        [&](const Record& record) { return record.text.find(text) != std::string::npos; }));
}

// The predicate is checked before any waiting, so a match already recorded returns true at once.
// An empty text matches as soon as any record exists.
bool Log_capture::wait_for(std::string_view text, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(records_mutex_);
    return records_changed_.wait_for(lock, timeout, [&] {
        return std::any_of(records_.begin(), records_.end(), [&](const Record& record) {
            return record.text.find(text) != std::string::npos;
        });
    });
}

void Log_capture::clear() {
    std::lock_guard<std::mutex> lock(records_mutex_);
    records_.clear();
}

}  // namespace ara::log
