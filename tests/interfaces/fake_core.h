// A core facade whose answers a test scripts: the result of each call in turn, the bytes
// written to the caller's buffers and the length reported back. Counts calls and records
// the arguments the services hand over.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/lib_qiva.h"

namespace qiva::interfaces::testing {

class Fake_core final : public Lib_qiva_interface {
public:
    // Results of the next calls in order; QIVA_OK once they are used up.
    void script(std::initializer_list<Qiva_result> results);
    // Written to every output buffer, as far as it holds.
    std::vector<std::uint8_t> output;
    // Length reported for the list, item and debug reads; output.size() when not set.
    std::optional<std::uint32_t> reported_length;
    Qiva_status status{};
    Qiva_key_metadata metadata{};
    // Runs at the start of every call, on the calling thread.
    std::function<void()> on_call;

    std::atomic<int> calls{0};
    std::uint16_t last_type_id = 0;
    std::uint32_t last_input_length = 0;  // request or container size handed over
    std::uint32_t last_capacity = 0;      // buffer capacity handed over

    Qiva_result AnnouncePexorID(const std::uint8_t* /*id*/) override { return next(); }
    Qiva_result AnnounceVIN(const std::uint8_t* /*vin*/) override { return next(); }
    Qiva_result GetVerificationHash(std::uint8_t hash[16]) override { return fixed(hash, 16); }
    Qiva_result GetKeyList(std::uint32_t* length, std::uint8_t* buffer) override {
        return growable(*length, buffer);
    }
    Qiva_result GetMissingKeyList(std::uint32_t* length, std::uint8_t* buffer) override {
        return growable(*length, buffer);
    }
    Qiva_result GetTrainingCounter(std::uint16_t* counter) override {
        const Qiva_result result = next();
        *counter = 0x1234;
        return result;
    }
    Qiva_result GetVIN(std::uint8_t vin[17]) override { return fixed(vin, 17); }
    Qiva_result CheckVerificationHash(const std::uint8_t* /*hash*/) override { return next(); }
    Qiva_result HandleDlc(const std::uint8_t* /*container*/, std::uint32_t length) override {
        last_input_length = length;
        return next();
    }
    Qiva_result GetIdentityHash(std::uint8_t result[16], const std::uint8_t* /*c*/) override {
        return fixed(result, 16);
    }
    Qiva_result GetPssHash(std::uint8_t hash[16]) override { return fixed(hash, 16); }
    Qiva_result GetStatus(Qiva_status* out) override {
        const Qiva_result result = next();
        *out = status;
        return result;
    }
    Qiva_result Debug(const std::uint8_t* /*request*/, std::uint16_t request_length,
                      std::uint8_t* response, std::uint16_t* response_length) override {
        last_input_length = request_length;
        std::uint32_t length = *response_length;
        const Qiva_result result = growable(length, response);
        *response_length = static_cast<std::uint16_t>(length);
        return result;
    }
    Qiva_result GetCertificate(std::uint16_t type_id, std::uint32_t* length,
                               std::uint8_t* buffer) override {
        last_type_id = type_id;
        return growable(*length, buffer);
    }
    Qiva_result GetData(std::uint16_t type_id, std::uint32_t* length,
                        std::uint8_t* buffer) override {
        last_type_id = type_id;
        return growable(*length, buffer);
    }
    Qiva_result GetKey(std::uint16_t type_id, std::uint32_t* length,
                       std::uint8_t* buffer) override {
        last_type_id = type_id;
        return growable(*length, buffer);
    }
    Qiva_result GetMetaData(std::uint16_t type_id, Qiva_key_metadata* out) override {
        last_type_id = type_id;
        *out = metadata;
        return next();
    }
    Qiva_result IsTypeIdReady(std::uint16_t type_id) override {
        last_type_id = type_id;
        return next();
    }
    void CheckpointReached(std::uint16_t /*first*/, std::uint16_t /*second*/) override {}

private:
    Qiva_result next();
    Qiva_result fixed(std::uint8_t* out, std::size_t size);
    Qiva_result growable(std::uint32_t& length, std::uint8_t* buffer);

    std::mutex script_mutex_;  // guards results_
    std::deque<Qiva_result> results_;
};

inline void Fake_core::script(std::initializer_list<Qiva_result> results) {
    std::lock_guard<std::mutex> lock(script_mutex_);
    results_.assign(results.begin(), results.end());
}

inline Qiva_result Fake_core::next() {
    ++calls;
    if (on_call) {
        on_call();
    }
    std::lock_guard<std::mutex> lock(script_mutex_);
    if (results_.empty()) {
        return QIVA_OK;
    }
    const Qiva_result result = results_.front();
    results_.pop_front();
    return result;
}

inline Qiva_result Fake_core::fixed(std::uint8_t* out, std::size_t size) {
    const Qiva_result result = next();
    std::copy_n(output.begin(), std::min(size, output.size()), out);
    return result;
}

inline Qiva_result Fake_core::growable(std::uint32_t& length, std::uint8_t* buffer) {
    const Qiva_result result = next();
    last_capacity = length;
    std::copy_n(output.begin(), std::min<std::size_t>(length, output.size()), buffer);
    length = reported_length.value_or(static_cast<std::uint32_t>(output.size()));
    return result;
}

}  // namespace qiva::interfaces::testing
