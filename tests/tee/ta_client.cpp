/*
 * Provides test helpers: a temporary directory that deletes itself, small byte builders, and a
 * client that opens one session with the trusted application in its constructor and closes it in
 * its destructor. Each command method fills a TEEC_Operation, points temporary references at local
 * buffers that live until the call returns, and reads outputs back from the same operation
 * afterwards. The hex paramTypes literals pack four parameter types a nibble each, parameter 0
 * lowest, the same layout TEEC_PARAM_TYPES builds. Key jobs go through job(), which folds a failed
 * command and the job's own code into one number; the lock, notify, status and block commands
 * return the raw TEEC result from invoke().
 */
#include "tests/tee/ta_client.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "tee/ta/ta_ids.h"

namespace qiva::tee::test {

Temp_dir::Temp_dir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer;
    // std::string::data() gives one, and the rewritten string becomes the path.
    std::string pattern = "/tmp/qiva-tee-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

Temp_dir::~Temp_dir() {
    std::error_code ignored;
    // The error_code overload reports failure instead of throwing, so the destructor never throws,
    // even when the directory is already gone.
    std::filesystem::remove_all(path_, ignored);
}

// Reads two characters at a time as one base-16 byte, so "abc" gives {0xAB} and a trailing odd
// character is dropped; std::stoul throws if a pair does not start with a hex digit.
Bytes from_hex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

Bytes filled(std::size_t size, std::uint8_t value) {
    return Bytes(size, value);
}

// The open result and origin are stored rather than thrown, so tests can inspect a refused open;
// the destructor uses open_result_ to decide whether a session exists to close.
Ta_client::Ta_client(std::uint32_t open_value) {
    TEEC_InitializeContext(nullptr, &context_);
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    operation.params[0].value.a = open_value;
    open_result_ = TEEC_OpenSession(&context_, &session_, &ta::kTaUuid, TEEC_LOGIN_PUBLIC, nullptr,
                                    &operation, &open_origin_);
}

Ta_client::~Ta_client() {
    if (open_result_ == TEEC_SUCCESS) {
        TEEC_CloseSession(&session_);
    }
    TEEC_FinalizeContext(&context_);
}

TEEC_Result Ta_client::invoke(std::uint32_t command, TEEC_Operation& operation,
                              std::uint32_t* origin) {
    return TEEC_InvokeCommand(&session_, command, &operation, origin);
}

std::uint32_t Ta_client::job(std::uint32_t command, TEEC_Operation& operation) {
    const TEEC_Result result = invoke(command, operation);
    // On success the job code is parameter 3's b, so every caller must declare parameter 3 as a
    // value output or inout; a failed command such as TEEC_ERROR_BUSY (0xFFFF000D) becomes 0x10D.
    return result == TEEC_SUCCESS ? operation.params[3].value.b : 0x100 + (result & 0xFF);
}

std::uint32_t Ta_client::set(std::uint32_t key, std::uint32_t element, const Bytes& data) {
    TEEC_Operation operation{};
    // Parameter 0 is a temporary input buffer, parameter 2 a value input (key, element) and
    // parameter 3 a value inout that carries the job code back.
    operation.paramTypes = 0x3105;
    // tmpref.buffer is a non-const pointer, so the caller's const bytes are copied into a local
    // that lives until job returns.
    Bytes copy = data;
    operation.params[0].tmpref = {copy.data(), copy.size()};
    operation.params[2].value = {key, element};
    return job(176, operation);
}

std::uint32_t Ta_client::get(std::uint32_t key, std::uint32_t element, Bytes& out,
                             std::size_t capacity) {
    TEEC_Operation operation{};
    operation.paramTypes = 0x3306;
    Bytes buffer(capacity);
    operation.params[0].tmpref = {buffer.data(), buffer.size()};
    operation.params[2].value = {key, element};
    const std::uint32_t code = job(177, operation);
    // The written length comes back in parameter 2's a; any nonzero code empties the output, so a
    // failed get always yields an empty out.
    const std::uint32_t written = operation.params[2].value.a;
    buffer.resize(code == 0 ? written : 0);
    out = buffer;
    return code;
}

std::uint32_t Ta_client::derive(std::uint32_t source, std::uint32_t target) {
    TEEC_Operation operation{};
    operation.paramTypes = 0x3100;
    operation.params[2].value = {source, target};
    return job(178, operation);
}

std::uint32_t Ta_client::set_valid(std::uint32_t key) {
    TEEC_Operation operation{};
    operation.paramTypes = 0x3100;
    operation.params[2].value = {key, 0};
    return job(179, operation);
}

std::uint32_t Ta_client::copy(std::uint32_t key, std::uint32_t element, std::uint32_t target_key,
                              std::uint32_t target_element) {
    TEEC_Operation operation{};
    operation.paramTypes = 0x3110;
    // Elements go in parameter 1 and keys in parameter 2, each as a source and target pair in a
    // and b.
    operation.params[1].value = {element, target_element};
    operation.params[2].value = {key, target_key};
    return job(180, operation);
}

Ta_client::Decrypted Ta_client::decrypt(const Bytes& ciphertext, const Bytes& aad, const Bytes& tag,
                                        std::size_t capacity, std::uint32_t job_id,
                                        std::uint32_t mode) {
    // The request is six little-endian 32-bit words (job, mode, the three sizes, capacity)
    // followed by the three byte strings; a 16-byte ciphertext, no aad and a 16-byte tag give 24 +
    // 32 = 56 bytes. put keeps only the low 32 bits of each value.
    Bytes packed;
    auto put = [&packed](std::size_t value) {
        for (int i = 0; i < 4; ++i) {
            packed.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    put(job_id);
    put(mode);
    put(ciphertext.size());
    put(aad.size());
    put(tag.size());
    put(capacity);
    packed.insert(packed.end(), ciphertext.begin(), ciphertext.end());
    packed.insert(packed.end(), aad.begin(), aad.end());
    packed.insert(packed.end(), tag.begin(), tag.end());
    // Bytes the trusted application leaves unwritten keep the 0xAA fill.
    Bytes buffer(capacity, 0xAA);
    TEEC_Operation operation{};
    operation.paramTypes = 0x3365;
    operation.params[0].tmpref = {packed.data(), packed.size()};
    operation.params[1].tmpref = {buffer.data(), buffer.size()};
    Decrypted out;
    out.code = job(181, operation);
    out.verify = operation.params[2].value.a;
    out.length = operation.params[2].value.b;
    // The reported length is clamped to the buffer, so a length above capacity cannot grow the
    // plaintext.
    buffer.resize(std::min<std::size_t>(out.length, buffer.size()));
    out.plaintext = buffer;
    return out;
}

Ta_client::Mac Ta_client::mac(std::uint32_t mode, const Bytes& data, std::uint32_t capacity,
                              std::uint32_t job_id) {
    Bytes input = data;
    // At least one byte is allocated so data() points at storage even for capacity 0, while the
    // reference still declares exactly capacity bytes.
    Bytes buffer(std::max<std::uint32_t>(capacity, 1), 0);
    TEEC_Operation operation{};
    operation.paramTypes = 0x3365;
    operation.params[0].tmpref = {input.data(), input.size()};
    operation.params[1].tmpref = {buffer.data(), capacity};
    operation.params[2].value = {job_id, mode};
    Mac out;
    out.code = job(182, operation);
    out.length = operation.params[2].value.b;
    // Length 48 with capacity 64 keeps 32 bytes; capacity 0 keeps none.
    buffer.resize(std::min<std::uint32_t>({out.length, capacity, 32u}));
    out.mac = buffer;
    return out;
}

Ta_client::Lock Ta_client::update_lock(bool acquire) {
    TEEC_Operation operation{};
    // Parameter 0 is a value inout: a carries 1 to acquire or 0 to release, and b comes back
    // nonzero when granted.
    operation.paramTypes = 0x0003;
    operation.params[0].value = {acquire ? 1u : 0u, 0};
    Lock out;
    out.result = invoke(209, operation);
    out.granted = operation.params[0].value.b != 0;
    return out;
}

TEEC_Result Ta_client::notify(std::uint32_t type_id, std::uint32_t phase) {
    TEEC_Operation operation{};
    operation.paramTypes = 0x0001;
    operation.params[0].value = {type_id, phase};
    return invoke(210, operation);
}

Ta_client::Status Ta_client::key_status(std::size_t capacity) {
    Bytes buffer(capacity);
    TEEC_Operation operation{};
    operation.paramTypes = 0x2062;
    // Capacity 0 sends a null buffer of size 0, asking for the counters only.
    operation.params[1].tmpref = {capacity == 0 ? nullptr : buffer.data(), capacity};
    Status out;
    out.result = invoke(211, operation);
    // Counters are read whatever the result; the data is kept only on success, trimmed to the size
    // the call wrote back into the reference.
    out.counter = operation.params[0].value.a;
    out.length = operation.params[0].value.b;
    out.count = operation.params[3].value.a;
    out.time_us = operation.params[3].value.b;
    if (out.result == TEEC_SUCCESS) {
        buffer.resize(operation.params[1].tmpref.size);
        out.data = buffer;
    }
    return out;
}

TEEC_Result Ta_client::write_block(const Bytes& block) {
    Bytes copy = block;
    TEEC_Operation operation{};
    operation.paramTypes = 0x0050;
    // Copied for the same reason as in set: the reference needs a non-const pointer.
    operation.params[1].tmpref = {copy.data(), copy.size()};
    return invoke(212, operation);
}

TEEC_Result Ta_client::read_block(Bytes& out, std::size_t capacity) {
    Bytes buffer(capacity);
    TEEC_Operation operation{};
    operation.paramTypes = 0x0062;
    operation.params[1].tmpref = {buffer.data(), buffer.size()};
    const TEEC_Result result = invoke(213, operation);
    // The block's length comes back in parameter 0's b; a failure empties the output.
    buffer.resize(result == TEEC_SUCCESS ? operation.params[0].value.b : 0);
    out = buffer;
    return result;
}

}  // namespace qiva::tee::test
