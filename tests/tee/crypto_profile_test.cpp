// The crypto profile against vectors computed independently (vectors/generate_crypto_vectors.py
// with Python's cryptography package), plus the inputs it must refuse.
#include "tee/ta/crypto_profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tee/ta/trusted_app.h"
#include "tests/tee/ta_client.h"

namespace qiva::tee::test {
namespace {

namespace crypto = qiva::tee::crypto;

// Parses the vector file once, on first use, and keeps it for every test; a missing or malformed
// file makes parse throw.
const nlohmann::json& vectors() {
    static const nlohmann::json loaded = [] {
        std::ifstream file(QIVA_TEE_CRYPTO_VECTORS);
        return nlohmann::json::parse(file);
    }();
    return loaded;
}

// at() throws for a missing field, so a vector without that field fails the test instead of
// comparing against empty bytes.
Bytes hex_field(const nlohmann::json& entry, const char* name) {
    return from_hex(entry.at(name).get<std::string>());
}

TEST(CryptoProfile, DeriveMatchesReferenceVectors) {
    // Refuses an empty list, so the loop below cannot pass by testing nothing.
    ASSERT_FALSE(vectors().at("derive").empty());
    for (const auto& entry : vectors().at("derive")) {
        SCOPED_TRACE(entry.at("name").get<std::string>());
        Bytes key;
        ASSERT_EQ(crypto::derive_key(hex_field(entry, "params"), hex_field(entry, "material"), key),
                  crypto::Derive_result::ok);
        EXPECT_EQ(key, hex_field(entry, "key"));
    }
}

TEST(CryptoProfile, DeriveRefusesBadParameters) {
    const Bytes material(32, 1);
    // A six-byte header with length 32 in its last two bytes, padded with zeros to 38 bytes.
    Bytes order_zero = {0, 0, 0, 0, 0, 32};
    order_zero.resize(38, 0);
    const struct {
        const char* name;
        Bytes params;
    } cases[] = {
        {"empty", {}},
        {"5 bytes", {0, 0, 0, 0, 0}},
        {"7 bytes", {0, 0, 0, 0, 0, 16, 0}},
        {"length 24", {0, 0, 0, 0, 0, 24}},
        {"length 0", {0, 0, 0, 0, 0, 0}},
        {"length 16 in the wrong byte order", {0, 0, 0, 0, 16, 0}},
        {"elliptic with order 0", order_zero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key starts non-empty, so the check below proves that a refusal clears it.
        Bytes key{1, 2, 3};
        EXPECT_EQ(crypto::derive_key(c.params, material, key),
                  crypto::Derive_result::bad_parameters);
        EXPECT_TRUE(key.empty());
    }
}

TEST(CryptoProfile, AesGcmMatchesReferenceVectorsBothWays) {
    for (const auto& entry : vectors().at("aes_gcm")) {
        SCOPED_TRACE(entry.at("name").get<std::string>());
        const Bytes key = hex_field(entry, "key");
        const Bytes iv = hex_field(entry, "iv");
        const Bytes aad = hex_field(entry, "aad");
        Bytes ciphertext;
        Bytes tag;
        // Decryption then takes the ciphertext and tag just produced, so a pass shows that both
        // directions agree with the reference.
        ASSERT_TRUE(
            crypto::aes_gcm_encrypt(key, iv, aad, hex_field(entry, "plaintext"), ciphertext, tag));
        EXPECT_EQ(ciphertext, hex_field(entry, "ciphertext"));
        EXPECT_EQ(tag, hex_field(entry, "tag"));
        Bytes plaintext;
        EXPECT_EQ(crypto::aes_gcm_decrypt(key, iv, aad, ciphertext, tag, plaintext),
                  crypto::Gcm_result::ok);
        EXPECT_EQ(plaintext, hex_field(entry, "plaintext"));
    }
}

TEST(CryptoProfile, AesGcmRejectsTamperingWithZeroedPlaintext) {
    const auto& entry = vectors().at("aes_gcm").at(0);
    const Bytes key = hex_field(entry, "key");
    const Bytes iv = hex_field(entry, "iv");
    const Bytes aad = hex_field(entry, "aad");
    const Bytes ciphertext = hex_field(entry, "ciphertext");
    const Bytes tag = hex_field(entry, "tag");
    const struct {
        const char* name;
        std::size_t field;  // 0 ciphertext, 1 aad, 2 tag
    } cases[] = {{"ciphertext bit", 0}, {"aad bit", 1}, {"tag bit", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case change only one field at a time; the aad goes in as
        // fields[1].
        Bytes fields[3] = {ciphertext, aad, tag};
        fields[c.field][0] ^= 0x01;
        Bytes plaintext;
        EXPECT_EQ(crypto::aes_gcm_decrypt(key, iv, fields[1], fields[0], fields[2], plaintext),
                  crypto::Gcm_result::tag_mismatch);
        // On a mismatch the output has the ciphertext's length but holds only zeros, so no
        // unauthenticated plaintext comes back.
        EXPECT_EQ(plaintext, Bytes(ciphertext.size(), 0));
    }
}

TEST(CryptoProfile, AesGcmRefusesBadSizes) {
    const Bytes data(16, 3);
    const struct {
        const char* name;
        Bytes key, iv, tag;
    } cases[] = {
        {"24-byte key", Bytes(24, 1), Bytes(12, 1), Bytes(16, 1)},
        {"empty key", {}, Bytes(12, 1), Bytes(16, 1)},
        {"16-byte iv", Bytes(16, 1), Bytes(16, 1), Bytes(16, 1)},
        {"12-byte tag", Bytes(16, 1), Bytes(12, 1), Bytes(12, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(crypto::aes_gcm_decrypt(c.key, c.iv, {}, data, c.tag, out),
                  crypto::Gcm_result::bad_input);
        EXPECT_TRUE(out.empty());
    }
    Bytes ciphertext;
    Bytes tag;
    // Encryption refuses a 20-byte key by returning false.
    EXPECT_FALSE(crypto::aes_gcm_encrypt(Bytes(20, 1), Bytes(12, 1), {}, data, ciphertext, tag));
}

TEST(CryptoProfile, HmacOneShotAndIncrementalMatchReferenceVectors) {
    for (const auto& entry : vectors().at("hmac_sha256")) {
        SCOPED_TRACE(entry.at("name").get<std::string>());
        const Bytes key = hex_field(entry, "key");
        Bytes whole;
        crypto::Hmac_sha256 incremental;
        ASSERT_TRUE(incremental.start(key));
        // The parts go one by one into the incremental MAC and are also joined into whole for the
        // one-shot call, so both see the same input.
        for (const auto& part : entry.at("parts")) {
            const Bytes bytes = from_hex(part.get<std::string>());
            whole.insert(whole.end(), bytes.begin(), bytes.end());
            ASSERT_TRUE(incremental.update(bytes));
        }
        Bytes one_shot;
        Bytes finished;
        ASSERT_TRUE(crypto::hmac_sha256(key, whole, one_shot));
        ASSERT_TRUE(incremental.finish(finished));
        EXPECT_EQ(one_shot, hex_field(entry, "mac"));
        EXPECT_EQ(finished, hex_field(entry, "mac"));
        // A finish ends the computation, so the object needs a new start before further use.
        EXPECT_FALSE(incremental.started());
    }
}

TEST(CryptoProfile, IncrementalHmacNeedsAStart) {
    crypto::Hmac_sha256 mac;
    // out starts with one byte to show that a finish without a start clears it.
    Bytes out{1};
    EXPECT_FALSE(mac.update(Bytes{1, 2}));
    EXPECT_FALSE(mac.finish(out));
    EXPECT_TRUE(out.empty());
}

TEST(CryptoProfile, DevelopmentRootKeyIsTheDocumentedHash) {
    // The root key is compared with the value kept in the vector file.
    EXPECT_EQ(ta::development_root_key(), hex_field(vectors(), "development_root_key"));
}

}  // namespace
}  // namespace qiva::tee::test
