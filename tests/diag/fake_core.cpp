#include "tests/diag/fake_core.h"

#include <algorithm>

namespace qiva::diag::testing {

// Returns a copy taken under the lock, so the test thread never reads input_ while an adapter
// thread is assigning it.
Bytes Fake_core::input() const {
    std::lock_guard<std::mutex> lock(input_mutex_);
    return input_;
}

// The call is counted before the hook runs, so a hook that reads calls sees the current call
// included.
Qiva_result Fake_core::answer() {
    ++calls;
    if (inside) {
        inside();
    }
    return result;
}

// Replaces what the previous call stored instead of appending to it.
void Fake_core::remember(const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard<std::mutex> lock(input_mutex_);
    input_.assign(bytes, bytes + count);
}

// Copies min(room, output.size()) bytes. A 12-byte output into 1024 bytes of room writes 12 and
// leaves the rest as the caller left it; an empty output writes nothing.
void Fake_core::write(std::uint8_t* buffer, std::size_t room) const {
    std::copy_n(output.begin(), std::min(room, output.size()), buffer);
}

// The capacity is recorded before the length is overwritten. The write is bounded by the incoming
// length, and reported_length replaces that length whatever the result is.
Qiva_result Fake_core::list(std::uint32_t* length, std::uint8_t* buffer) {
    seen_capacity = *length;
    write(buffer, *length);
    if (reported_length) {
        *length = *reported_length;
    }
    return answer();
}

Qiva_result Fake_core::AnnouncePexorID(const std::uint8_t* /*id*/) {
    return answer();
}
Qiva_result Fake_core::AnnounceVIN(const std::uint8_t* /*vin*/) {
    return answer();
}

Qiva_result Fake_core::GetVerificationHash(std::uint8_t* hash) {
    write(hash, 16);
    return answer();
}

Qiva_result Fake_core::GetKeyList(std::uint32_t* length, std::uint8_t* buffer) {
    return list(length, buffer);
}

Qiva_result Fake_core::GetMissingKeyList(std::uint32_t* length, std::uint8_t* buffer) {
    return list(length, buffer);
}

// The counter is written even when result is a failure.
Qiva_result Fake_core::GetTrainingCounter(std::uint16_t* counter) {
    *counter = training_counter;
    return answer();
}

Qiva_result Fake_core::GetVIN(std::uint8_t* vin) {
    write(vin, 17);
    return answer();
}

Qiva_result Fake_core::CheckVerificationHash(const std::uint8_t* hash) {
    remember(hash, 16);
    return answer();
}

Qiva_result Fake_core::HandleDlc(const std::uint8_t* container, std::uint32_t length) {
    remember(container, length);
    return answer();
}

Qiva_result Fake_core::GetIdentityHash(std::uint8_t* hash, const std::uint8_t* challenge) {
    remember(challenge, 16);
    write(hash, 16);
    return answer();
}

Qiva_result Fake_core::GetPssHash(std::uint8_t* hash) {
    write(hash, 16);
    return answer();
}

// The status is copied even on failure, so a test can check that the adapter replaces the core's
// values with its fill.
Qiva_result Fake_core::GetStatus(Qiva_status* out) {
    *out = status;
    return answer();
}

// Works like list() but with a 16-bit length. reported_length is truncated, so 300 stays 300 while
// 70000 becomes 4464.
Qiva_result Fake_core::Debug(const std::uint8_t* request, std::uint16_t request_length,
                             std::uint8_t* response, std::uint16_t* response_length) {
    remember(request, request_length);
    seen_capacity = *response_length;
    write(response, *response_length);
    if (reported_length) {
        *response_length = static_cast<std::uint16_t>(*reported_length);
    }
    return answer();
}

// This call and the three after it only count the call and return result; their outputs are left
// untouched.
Qiva_result Fake_core::GetCertificate(std::uint16_t /*type_id*/, std::uint32_t* /*length*/,
                                      std::uint8_t* /*buffer*/) {
    return answer();
}

Qiva_result Fake_core::GetData(std::uint16_t /*type_id*/, std::uint32_t* /*length*/,
                               std::uint8_t* /*buffer*/) {
    return answer();
}

Qiva_result Fake_core::GetKey(std::uint16_t /*type_id*/, std::uint32_t* /*length*/,
                              std::uint8_t* /*buffer*/) {
    return answer();
}

Qiva_result Fake_core::GetMetaData(std::uint16_t /*type_id*/, Qiva_key_metadata* /*metadata*/) {
    return answer();
}

Qiva_result Fake_core::IsTypeIdReady(std::uint16_t /*type_id*/) {
    return answer();
}

// The only operation that does not go through answer(), so it adds nothing to calls.
void Fake_core::CheckpointReached(std::uint16_t /*first*/, std::uint16_t /*second*/) {}

}  // namespace qiva::diag::testing
