// Test helpers: a temporary directory and a client that drives the trusted application through
// the public TEEC functions (so every test also runs the TEEC layer and the installed backend).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tee/tee_client_api.h"

namespace qiva::tee::test {

using Bytes = std::vector<std::uint8_t>;

class Temp_dir {
public:
    Temp_dir();
    ~Temp_dir();
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

Bytes from_hex(const std::string& hex);
Bytes filled(std::size_t size, std::uint8_t value);

class Ta_client {
public:
    /// Initialises a context and opens a session with p0.a = `open_value`.
    explicit Ta_client(std::uint32_t open_value = 11);
    ~Ta_client();
    Ta_client(const Ta_client&) = delete;
    Ta_client& operator=(const Ta_client&) = delete;

    TEEC_Result open_result() const { return open_result_; }
    std::uint32_t open_origin() const { return open_origin_; }

    // Key jobs; the result is the job code (p3.b), or 0x100 + TEEC result when the command
    // itself failed.
    std::uint32_t set(std::uint32_t key, std::uint32_t element, const Bytes& data);
    std::uint32_t get(std::uint32_t key, std::uint32_t element, Bytes& out,
                      std::size_t capacity = 4096);
    std::uint32_t derive(std::uint32_t source, std::uint32_t target);
    std::uint32_t set_valid(std::uint32_t key);
    std::uint32_t copy(std::uint32_t key, std::uint32_t element, std::uint32_t target_key,
                       std::uint32_t target_element);

    struct Decrypted {
        std::uint32_t code = 0;
        std::uint32_t verify = 0;
        std::uint32_t length = 0;
        Bytes plaintext;
    };
    Decrypted decrypt(const Bytes& ciphertext, const Bytes& aad, const Bytes& tag,
                      std::size_t capacity, std::uint32_t job = 30576, std::uint32_t mode = 1);

    struct Mac {
        std::uint32_t code = 0;
        std::uint32_t length = 0;  ///< p2.b after the call
        Bytes mac;                 ///< the output buffer's first `length` bytes (at most 32)
    };
    Mac mac(std::uint32_t mode, const Bytes& data, std::uint32_t capacity = 32,
            std::uint32_t job = 30580);

    struct Lock {
        TEEC_Result result = 0;
        bool granted = false;
    };
    Lock update_lock(bool acquire);
    TEEC_Result notify(std::uint32_t type_id, std::uint32_t phase);

    struct Status {
        TEEC_Result result = 0;
        std::uint32_t counter = 0;
        std::uint32_t length = 0;
        std::uint32_t count = 0;
        std::uint32_t time_us = 0;
        Bytes data;
    };
    /// Without a buffer when `capacity` is 0.
    Status key_status(std::size_t capacity);

    TEEC_Result write_block(const Bytes& block);
    TEEC_Result read_block(Bytes& out, std::size_t capacity = 154);

    TEEC_Result invoke(std::uint32_t command, TEEC_Operation& operation,
                       std::uint32_t* origin = nullptr);
    TEEC_Session& session() { return session_; }

private:
    std::uint32_t job(std::uint32_t command, TEEC_Operation& operation);

    TEEC_Context context_{};
    TEEC_Session session_{};
    TEEC_Result open_result_ = TEEC_ERROR_GENERIC;
    std::uint32_t open_origin_ = 0;
};

}  // namespace qiva::tee::test
