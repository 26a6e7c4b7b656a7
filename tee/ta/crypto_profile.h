// The crypto profile of the simulated trusted application (OpenSSL 3).
//
// Free functions over byte vectors, shared by the trusted application and by the tools that
// build download containers, so that both sides compute byte-for-byte the same values. None of
// them throws; failures are reported through the return value and leave the outputs empty.
#ifndef QIVA_TEE_TA_CRYPTO_PROFILE_H
#define QIVA_TEE_TA_CRYPTO_PROFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qiva::tee::crypto {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kGcmIvSize = 12;
constexpr std::size_t kGcmTagSize = 16;
constexpr std::size_t kHmacSize = 32;
constexpr std::size_t kSha256Size = 32;

/// Derivation parameter forms: symmetric keys carry 6 bytes, elliptic-curve keys 38 (the
/// 6-byte form followed by the 32-byte big-endian group order B).
constexpr std::size_t kDeriveParamsSymmetric = 6;
constexpr std::size_t kDeriveParamsElliptic = 38;

enum class Derive_result {
    ok,
    bad_parameters,  ///< params neither 6 nor 38 bytes, length not 16 or 32, or B = 0
    failed,          ///< the crypto library failed
};

/// Derives a key from derivation parameters P and source material M:
///   6-byte P:  HKDF-SHA256(salt empty, IKM M, info P, L) with L = P[4..5] big-endian;
///   38-byte P: c = HKDF-SHA256(salt empty, IKM M, info P, L + 8) as a big-endian integer,
///              result = (c mod B) + 1 with B = P[6..37], written as 32 bytes big-endian.
Derive_result derive_key(const Bytes& params, const Bytes& material, Bytes& key_out);

/// HKDF-SHA256 (RFC 5869). Returns false (and an empty output) on failure.
bool hkdf_sha256(const Bytes& salt, const Bytes& ikm, const Bytes& info, std::size_t length,
                 Bytes& out);

/// AES-GCM with a 16- or 32-byte key (AES-128/256), a 12-byte IV and a 16-byte tag.
/// Returns false on bad key or IV sizes or a library failure.
bool aes_gcm_encrypt(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& plaintext,
                     Bytes& ciphertext, Bytes& tag);

enum class Gcm_result {
    ok,
    tag_mismatch,  ///< plaintext is all zero bytes, ciphertext length
    bad_input,     ///< key, IV or tag size wrong, or a library failure; plaintext empty
};

/// The inverse of aes_gcm_encrypt; the plaintext has the ciphertext's length.
Gcm_result aes_gcm_decrypt(const Bytes& key, const Bytes& iv, const Bytes& aad,
                           const Bytes& ciphertext, const Bytes& tag, Bytes& plaintext);

/// One-shot HMAC-SHA256 (32 bytes). Returns false on a library failure.
bool hmac_sha256(const Bytes& key, const Bytes& data, Bytes& mac);

/// Incremental HMAC-SHA256: start, any number of updates, finish.
class Hmac_sha256 {
public:
    Hmac_sha256();
    ~Hmac_sha256();
    Hmac_sha256(Hmac_sha256&&) noexcept;
    Hmac_sha256& operator=(Hmac_sha256&&) noexcept;
    Hmac_sha256(const Hmac_sha256&) = delete;
    Hmac_sha256& operator=(const Hmac_sha256&) = delete;

    /// Begins a computation with `key`, dropping any unfinished one.
    bool start(const Bytes& key);
    /// False when no computation is started or the library fails (the computation then ends).
    bool update(const std::uint8_t* data, std::size_t size);
    bool update(const Bytes& data) { return update(data.data(), data.size()); }
    /// Ends the computation; false when none was started.
    bool finish(Bytes& mac);
    bool started() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// SHA-256 of `data`.
Bytes sha256(const std::uint8_t* data, std::size_t size);
inline Bytes sha256(const Bytes& data) {
    return sha256(data.data(), data.size());
}

/// Overwrites a buffer in a way the compiler keeps.
void cleanse(Bytes& bytes) noexcept;

}  // namespace qiva::tee::crypto

#endif  // QIVA_TEE_TA_CRYPTO_PROFILE_H
