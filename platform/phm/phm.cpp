/*
 * Keeps a process-wide list of every checkpoint reported through a SupervisionEntity, guarded by
 * one mutex and capped at the newest kMaxRecorded entries; recorded_checkpoints copies the list
 * out and clear_recorded_checkpoints empties it, while the alive checkpoint is also passed on to
 * the service manager's watchdog.
 */
#include "platform/phm/phm.h"

#include "platform/exec/service_manager_notify.h"

namespace ara::phm {
namespace {

// Bounded so a long-running daemon does not grow without limit.
constexpr std::size_t kMaxRecorded = 4096;

std::mutex& recorded_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Checkpoint>& recorded() {
    static std::vector<Checkpoint> checkpoints;
    return checkpoints;
}

bool is_alive_checkpoint(std::uint16_t entity, std::uint16_t checkpoint) {
    return entity == 1 && checkpoint == 1;
}

}  // namespace

Phm_client::Phm_client(std::string name) : name_(std::move(name)) {}

SupervisionEntity::SupervisionEntity(const Phm_client_interface& client) : client_(&client) {}

bool SupervisionEntity::CheckpointReached(std::uint16_t entity, std::uint16_t checkpoint) const {
    {
        std::lock_guard<std::mutex> lock(recorded_mutex());
        auto& checkpoints = recorded();
        // Once the list is full, the oldest entry is dropped before the new one is added, so the
        // 4097th report evicts the first.
        if (checkpoints.size() == kMaxRecorded) {
            checkpoints.erase(checkpoints.begin());
        }
        checkpoints.push_back({client_->name(), entity, checkpoint});
    }
    // The lock is already released here, so the notice to the service manager is never sent while
    // the mutex is held.
    if (is_alive_checkpoint(entity, checkpoint) && ara::exec::service_manager_watchdog_enabled()) {
        ara::exec::notify_service_manager("WATCHDOG=1");
    }
    return true;
}

std::vector<Checkpoint> recorded_checkpoints() {
    std::lock_guard<std::mutex> lock(recorded_mutex());
    return recorded();
}

void clear_recorded_checkpoints() {
    std::lock_guard<std::mutex> lock(recorded_mutex());
    recorded().clear();
}

}  // namespace ara::phm
