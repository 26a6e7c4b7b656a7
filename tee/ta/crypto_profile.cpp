/*
 * Wraps OpenSSL for the trusted application's cryptography: one-shot and incremental HMAC-SHA256,
 * HKDF-SHA256, key derivation into either a symmetric key or a value reduced by a caller-given
 * group order, AES-GCM with 16- or 32-byte keys, SHA-256 and buffer wiping. OpenSSL objects are
 * held in unique_ptrs with matching free functions, so every early return releases them. Failures
 * are reported by return value, with outputs cleared or zeroed instead of left partial, and
 * intermediate secrets are wiped with cleanse.
 */
#include "tee/ta/crypto_profile.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <limits>

namespace qiva::tee::crypto {
namespace {

struct Mac_deleter {
    void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
};
struct Mac_ctx_deleter {
    void operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }
};
struct Cipher_ctx_deleter {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
struct Bn_deleter {
    // BN_clear_free wipes the number before freeing it, because these numbers hold derived key
    // material.
    void operator()(BIGNUM* bn) const noexcept { BN_clear_free(bn); }
};
struct Bn_ctx_deleter {
    void operator()(BN_CTX* ctx) const noexcept { BN_CTX_free(ctx); }
};
using Mac_ctx_ptr = std::unique_ptr<EVP_MAC_CTX, Mac_ctx_deleter>;
using Cipher_ctx_ptr = std::unique_ptr<EVP_CIPHER_CTX, Cipher_ctx_deleter>;
using Bn_ptr = std::unique_ptr<BIGNUM, Bn_deleter>;

// OpenSSL refuses an empty HMAC key, but HMAC pads every key shorter than the block with zero
// bytes, so the empty key and the single zero byte key give the same MAC.
const std::uint8_t kZeroKeyByte = 0;

// Returns a context that is keyed and ready for updates, or null when HMAC cannot be fetched or
// the key is refused.
Mac_ctx_ptr new_hmac_sha256(const Bytes& key) {
    std::unique_ptr<EVP_MAC, Mac_deleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) {
        return nullptr;
    }
    Mac_ctx_ptr ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) {
        return nullptr;
    }
    // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const pointer; size 0
    // lets OpenSSL measure the string.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    const std::uint8_t* key_data = key.empty() ? &kZeroKeyByte : key.data();
    const std::size_t key_size = key.empty() ? 1 : key.size();
    if (EVP_MAC_init(ctx.get(), key_data, key_size, params) != 1) {
        return nullptr;
    }
    return ctx;
}

bool finish_mac(EVP_MAC_CTX* ctx, Bytes& mac) {
    // The output is exactly kHmacSize bytes; a failed or short final empties mac, so no partial
    // MAC reaches the caller.
    mac.assign(kHmacSize, 0);
    std::size_t written = 0;
    if (EVP_MAC_final(ctx, mac.data(), &written, mac.size()) != 1 || written != kHmacSize) {
        mac.clear();
        return false;
    }
    return true;
}

// Only 16- and 32-byte keys select a cipher; any other size gives null, which the callers report
// as bad input.
const EVP_CIPHER* gcm_cipher(std::size_t key_size) {
    if (key_size == 16) {
        return EVP_aes_128_gcm();
    }
    if (key_size == 32) {
        return EVP_aes_256_gcm();
    }
    return nullptr;
}

// OpenSSL's update calls take int lengths, so larger sizes are refused before the casts could
// truncate them.
bool fits_int(std::size_t size) {
    return size <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

// (c mod B) + 1 as 32 bytes big-endian; false when B is zero.
bool reduce_into_group(const Bytes& c, const std::uint8_t* order, std::size_t order_size,
                       Bytes& key_out) {
    std::unique_ptr<BN_CTX, Bn_ctx_deleter> bn_ctx(BN_CTX_new());
    // BN_bin2bn reads big-endian, so c is taken as one unsigned number.
    Bn_ptr value(BN_bin2bn(c.data(), static_cast<int>(c.size()), nullptr));
    Bn_ptr modulus(BN_bin2bn(order, static_cast<int>(order_size), nullptr));
    Bn_ptr result(BN_new());
    if (!bn_ctx || !value || !modulus || !result || BN_is_zero(modulus.get())) {
        return false;
    }
    if (BN_mod(result.get(), value.get(), modulus.get(), bn_ctx.get()) != 1 ||
        BN_add_word(result.get(), 1) != 1) {
        return false;
    }
    key_out.assign(32, 0);
    // Left-pads to 32 bytes; when the value needs more than 32 bytes BN_bn2binpad returns -1 and
    // the call fails.
    return BN_bn2binpad(result.get(), key_out.data(), 32) == 32;
}

}  // namespace

bool hkdf_sha256(const Bytes& salt, const Bytes& ikm, const Bytes& info, std::size_t length,
                 Bytes& out) {
    out.clear();
    // The block counter is one byte starting at 1, so at most 255 blocks exist: 8160 bytes for
    // HMAC-SHA256.
    if (length == 0 || length > 255 * kHmacSize) {
        return false;
    }
    Bytes prk;
    // Extract step with the salt as HMAC key; an empty salt goes through the single zero-byte key.
    if (!hmac_sha256(salt, ikm, prk)) {
        return false;
    }
    Bytes block;
    // Expand step: each block is HMAC(prk, previous block, info, counter), with no previous block
    // the first time. For length 40 the loop makes two 32-byte blocks and the resize keeps 40
    // bytes.
    for (std::uint8_t counter = 1; out.size() < length; ++counter) {
        Mac_ctx_ptr ctx = new_hmac_sha256(prk);
        if (!ctx || EVP_MAC_update(ctx.get(), block.data(), block.size()) != 1 ||
            EVP_MAC_update(ctx.get(), info.data(), info.size()) != 1 ||
            EVP_MAC_update(ctx.get(), &counter, 1) != 1 || !finish_mac(ctx.get(), block)) {
            cleanse(prk);
            cleanse(out);
            out.clear();
            return false;
        }
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    cleanse(prk);
    cleanse(block);
    return true;
}

Derive_result derive_key(const Bytes& params, const Bytes& material, Bytes& key_out) {
    key_out.clear();
    if (params.size() != kDeriveParamsSymmetric && params.size() != kDeriveParamsElliptic) {
        return Derive_result::bad_parameters;
    }
    // Bytes 4 and 5 give the output length big-endian: 0x00 0x20 asks for 32.
    const std::size_t length = static_cast<std::size_t>(params[4]) << 8 | params[5];
    if (length != 16 && length != 32) {
        return Derive_result::bad_parameters;
    }
    if (params.size() == kDeriveParamsSymmetric) {
        // The whole params block, length included, is the HKDF info with an empty salt, so
        // differing parameters give unrelated keys.
        return hkdf_sha256({}, material, params, length, key_out) ? Derive_result::ok
                                                                  : Derive_result::failed;
    }
    // The bytes after the symmetric part hold the group order, big-endian.
    const std::uint8_t* order = params.data() + kDeriveParamsSymmetric;
    const std::size_t order_size = kDeriveParamsElliptic - kDeriveParamsSymmetric;
    bool order_is_zero = true;
    for (std::size_t i = 0; i < order_size; ++i) {
        order_is_zero = order_is_zero && order[i] == 0;
    }
    if (order_is_zero) {
        return Derive_result::bad_parameters;
    }
    Bytes c;
    // Eight bytes more than the requested length are derived, 40 for length 32; after reduction
    // the key is always 32 bytes, even when length is 16.
    if (!hkdf_sha256({}, material, params, length + 8, c)) {
        return Derive_result::failed;
    }
    const bool reduced = reduce_into_group(c, order, order_size, key_out);
    cleanse(c);
    if (!reduced) {
        key_out.clear();
        return Derive_result::failed;
    }
    return Derive_result::ok;
}

bool aes_gcm_encrypt(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& plaintext,
                     Bytes& ciphertext, Bytes& tag) {
    ciphertext.clear();
    tag.clear();
    const EVP_CIPHER* cipher = gcm_cipher(key.size());
    Cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || iv.size() != kGcmIvSize || !ctx || !fits_int(aad.size()) ||
        !fits_int(plaintext.size())) {
        return false;
    }
    // The buffer leaves 16 bytes beyond the plaintext for the final call; the resize below keeps
    // only what was written.
    Bytes out(plaintext.size() + 16);
    Bytes out_tag(kGcmTagSize);
    int written = 0;
    int final_written = 0;
    // The update with a null output buffer feeds aad as authenticated-only data, and it has to
    // come before the plaintext.
    const bool ok = EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &written, aad.data(),
                                      static_cast<int>(aad.size())) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                                      static_cast<int>(plaintext.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final_written) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG,
                                        static_cast<int>(kGcmTagSize), out_tag.data()) == 1;
    if (!ok) {
        return false;
    }
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written));
    ciphertext = std::move(out);
    tag = std::move(out_tag);
    return true;
}

Gcm_result aes_gcm_decrypt(const Bytes& key, const Bytes& iv, const Bytes& aad,
                           const Bytes& ciphertext, const Bytes& tag, Bytes& plaintext) {
    plaintext.clear();
    const EVP_CIPHER* cipher = gcm_cipher(key.size());
    Cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || iv.size() != kGcmIvSize || tag.size() != kGcmTagSize || !ctx ||
        !fits_int(aad.size()) || !fits_int(ciphertext.size())) {
        return Gcm_result::bad_input;
    }
    Bytes out(ciphertext.size() + 16);
    // A copy because the SET_TAG control takes a non-const pointer.
    Bytes expected_tag = tag;
    int written = 0;
    int final_written = 0;
    const bool set_up =
        EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &written, aad.data(), static_cast<int>(aad.size())) ==
            1 &&
        EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                            expected_tag.data()) == 1;
    if (!set_up) {
        cleanse(out);
        return Gcm_result::bad_input;
    }
    // The tag is checked only in the final call. On a mismatch the decrypted bytes are wiped and
    // plaintext becomes zeros of the ciphertext's length, never the unverified data.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &final_written) != 1) {
        cleanse(out);
        plaintext.assign(ciphertext.size(), 0);
        return Gcm_result::tag_mismatch;
    }
    // GCM output is as long as the ciphertext, so the 16 spare bytes are trimmed.
    out.resize(ciphertext.size());
    plaintext = std::move(out);
    return Gcm_result::ok;
}

bool hmac_sha256(const Bytes& key, const Bytes& data, Bytes& mac) {
    mac.clear();
    Mac_ctx_ptr ctx = new_hmac_sha256(key);
    return ctx && EVP_MAC_update(ctx.get(), data.data(), data.size()) == 1 &&
           finish_mac(ctx.get(), mac);
}

// Keeps the OpenSSL context out of the header; a null ctx means no MAC is in progress.
struct Hmac_sha256::State {
    Mac_ctx_ptr ctx;
};

Hmac_sha256::Hmac_sha256() : state_(std::make_unique<State>()) {}
Hmac_sha256::~Hmac_sha256() = default;
// A moved-from object has a null state_, which start recreates and started reports as not started.
Hmac_sha256::Hmac_sha256(Hmac_sha256&&) noexcept = default;
Hmac_sha256& Hmac_sha256::operator=(Hmac_sha256&&) noexcept = default;

bool Hmac_sha256::start(const Bytes& key) {
    if (!state_) {
        state_ = std::make_unique<State>();
    }
    state_->ctx = new_hmac_sha256(key);
    return state_->ctx != nullptr;
}

bool Hmac_sha256::update(const std::uint8_t* data, std::size_t size) {
    if (!started()) {
        return false;
    }
    if (EVP_MAC_update(state_->ctx.get(), data, size) != 1) {
        // A failed update drops the context, so later update or finish calls fail instead of
        // yielding a MAC over partial data.
        state_->ctx.reset();
        return false;
    }
    return true;
}

bool Hmac_sha256::finish(Bytes& mac) {
    mac.clear();
    if (!started()) {
        return false;
    }
    const bool ok = finish_mac(state_->ctx.get(), mac);
    // finish ends the computation whether it succeeded or not; another MAC needs a new start.
    state_->ctx.reset();
    return ok;
}

bool Hmac_sha256::started() const noexcept {
    return state_ && state_->ctx != nullptr;
}

// Returns an empty vector on failure, so callers have to check the size.
Bytes sha256(const std::uint8_t* data, std::size_t size) {
    Bytes digest(kSha256Size);
    unsigned int written = 0;
    if (EVP_Digest(data, size, digest.data(), &written, EVP_sha256(), nullptr) != 1) {
        digest.clear();
    }
    return digest;
}

// OPENSSL_cleanse is used because a plain memset on a buffer about to die may be removed by the
// optimiser.
void cleanse(Bytes& bytes) noexcept {
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

}  // namespace qiva::tee::crypto
