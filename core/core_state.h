// The process-wide state of the key-management core. There is exactly one instance with
// static storage duration; every entry function works on it under the core lock, except the
// few fields documented as lock-free.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/core_lock.h"
#include "core/persistent_block.h"
#include "core/qiva_api.h"
#include "tee/tee_client_api.h"

namespace qiva::core {

using Notifier_function = void (*)(std::uint16_t type_id);

struct Notifier_entry {
    Notifier_function function = nullptr;
    std::uint16_t type_id = 0;
};

constexpr std::size_t kNotifierCapacity = 100;

// Kept sorted by type id ascending; equal type ids in registration order.
struct Notifier_list {
    std::array<Notifier_entry, kNotifierCapacity> entries{};
    std::uint16_t count = 0;
};

constexpr std::size_t kPexorIdSize = 23;
constexpr std::size_t kApiIdCount = 18;
constexpr std::size_t kErrorHistorySize = 40;
constexpr std::uint8_t kDefaultDebugMask = 3;

// Block status after the last load or write.
constexpr std::uint8_t kBlockStatusOk = 0;
constexpr std::uint8_t kBlockStatusFailed = 2;

struct Tee_session_state {
    TEEC_Context context{};
    TEEC_Session session{};
    // Read lock-free by the key-status poll; written under the core lock and session_mutex.
    std::atomic<bool> open{false};
    // Set when a command found the transport to the trusted application gone; the next
    // locked call, or the next key-status poll, opens a new session.
    std::atomic<bool> lost{false};
    // Set by the first locked call and cleared by qiva_deinit: while set, a key-status poll
    // that finds no usable session brings the core up or reconnects it.
    std::atomic<bool> wanted{false};
    // Serialises opening and closing with the key-status poll, which runs without the core
    // lock on the poll worker's thread.
    std::mutex session_mutex;
    // Version text of the trusted application; one byte more than it may fill, so it stays
    // terminated.
    std::array<char, 11> ta_version{};
};

struct Core_state {
    // Serialises every entry function; not recursive, so callbacks must not re-enter.
    Core_lock core_mutex;
    bool initialised = false;

    // Crossed between the shutdown path and the core's callers without the core lock.
    std::atomic<bool> critical_task{false};
    std::atomic<bool> shutdown_block{false};

    // The event callback is set and cleared by the controller without the core lock.
    std::mutex event_callback_mutex;
    void* event_context = nullptr;
    Qiva_event_callback event_callback = nullptr;

    void* key_state_context = nullptr;
    Qiva_key_state_callback key_state_callback = nullptr;
    std::uint32_t last_key_state_counter = 0;

    Qiva_persistent_block block{};
    std::uint8_t block_status = kBlockStatusFailed;
    std::uint32_t status_flags = 0;
    std::array<std::uint8_t, kHashSize> last_checked_hash{};

    Notifier_list before_list{};
    Notifier_list after_list{};
    std::array<std::uint8_t, kNotifierCapacity> after_pending{};

    // Guards only the busy flag's test-and-set and clearing.
    std::mutex busy_mutex;
    bool busy = false;

    bool module_initialised = false;
    bool corrupted = true;
    bool notification_pending = false;

    std::array<std::uint8_t, kPexorIdSize> pexor_id{};
    std::array<std::uint8_t, kPexorIdSize> previous_pexor_id{};
    std::array<std::uint8_t, kVinSize> current_vin{};
    std::array<std::uint8_t, kVinSize> previous_vin{};
    std::uint8_t debug_mask = kDefaultDebugMask;

    std::array<std::uint8_t, kApiIdCount> last_results{};
    std::array<std::uint8_t, kErrorHistorySize> error_history{};
    std::uint8_t history_index = kErrorHistorySize;

    Tee_session_state tee;

    Core_state();
};

Core_state& core_state();

// Resets the RAM state that module initialisation owns (identity strings, VINs, pending
// flags, debug mask, last results, history, last checked hash, status flags).
void reset_ram_state(Core_state& state);

}  // namespace qiva::core
