// A core facade whose answers a test sets: every operation returns `result`, output operations
// write `output` (as far as the caller's room goes) and may report a length of the test's
// choosing. It records what it was given and counts its calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/lib_qiva.h"

namespace qiva::diag::testing {

using Bytes = std::vector<std::uint8_t>;

class Fake_core final : public Lib_qiva_interface {
public:
    Qiva_result result = QIVA_OK;
    // Written into hash, VIN, list and debug-response buffers.
    Bytes output;
    // Reported back through the in/out length of lists and debug responses; unset leaves it.
    std::optional<std::uint32_t> reported_length;
    Qiva_status status{};
    std::uint16_t training_counter = 0;
    // Runs inside every operation, on the caller's thread.
    std::function<void()> inside;

    std::atomic<int> calls{0};
    // Capacity the last list or debug call offered.
    std::atomic<std::uint32_t> seen_capacity{0};
    // Container, hash, challenge or debug request of the last call that took one.
    Bytes input() const;

    Qiva_result AnnouncePexorID(const std::uint8_t id[23]) override;
    Qiva_result AnnounceVIN(const std::uint8_t vin[17]) override;
    Qiva_result GetVerificationHash(std::uint8_t hash[16]) override;
    Qiva_result GetKeyList(std::uint32_t* length, std::uint8_t* buffer) override;
    Qiva_result GetMissingKeyList(std::uint32_t* length, std::uint8_t* buffer) override;
    Qiva_result GetTrainingCounter(std::uint16_t* counter) override;
    Qiva_result GetVIN(std::uint8_t vin[17]) override;
    Qiva_result CheckVerificationHash(const std::uint8_t hash[16]) override;
    Qiva_result HandleDlc(const std::uint8_t* container, std::uint32_t length) override;
    Qiva_result GetIdentityHash(std::uint8_t hash[16], const std::uint8_t challenge[16]) override;
    Qiva_result GetPssHash(std::uint8_t hash[16]) override;
    Qiva_result GetStatus(Qiva_status* out) override;
    Qiva_result Debug(const std::uint8_t* request, std::uint16_t request_length,
                      std::uint8_t* response, std::uint16_t* response_length) override;
    Qiva_result GetCertificate(std::uint16_t type_id, std::uint32_t* length,
                               std::uint8_t* buffer) override;
    Qiva_result GetData(std::uint16_t type_id, std::uint32_t* length,
                        std::uint8_t* buffer) override;
    Qiva_result GetKey(std::uint16_t type_id, std::uint32_t* length, std::uint8_t* buffer) override;
    Qiva_result GetMetaData(std::uint16_t type_id, Qiva_key_metadata* metadata) override;
    Qiva_result IsTypeIdReady(std::uint16_t type_id) override;
    void CheckpointReached(std::uint16_t first, std::uint16_t second) override;

private:
    Qiva_result answer();
    void remember(const std::uint8_t* bytes, std::size_t count);
    void write(std::uint8_t* buffer, std::size_t room) const;
    Qiva_result list(std::uint32_t* length, std::uint8_t* buffer);

    mutable std::mutex input_mutex_;  // guards input_
    Bytes input_;
};

}  // namespace qiva::diag::testing
