// Command handling of the simulated trusted application, run in-process.
#include <gtest/gtest.h>

#include "tee/ta/crypto_profile.h"
#include "tee/ta/ta_ids.h"
#include "tee/ta/trusted_app.h"
#include "tests/tee/ta_fixture.h"

namespace qiva::tee::test {
namespace {

namespace crypto = qiva::tee::crypto;

// These are the trusted application's own result codes, separate from TEEC_Result. For example,
// the get call below returns TEEC_SUCCESS while the small-buffer code arrives in a value
// parameter.
constexpr std::uint32_t kOk = 0, kNotOk = 1, kSmallBuffer = 3, kReadFail = 6, kNotAvailable = 8,
                        kNotValid = 9, kSizeMismatch = 10;

using TrustedApp = Ta_fixture;

// The session open value must be 11: 10 is refused with BAD_PARAMETERS.
TEST_F(TrustedApp, SessionOpenChecksValueAndDestination) {
    EXPECT_EQ(Ta_client(10).open_result(), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(Ta_client(11).open_result(), TEEC_SUCCESS);

    TEEC_Context context{};
    TEEC_Session session{};
    TEEC_UUID other = ta::kTaUuid;
    // Flipping one bit of the UUID addresses an application that does not exist. The refusal then
    // comes from the TEE itself, so the origin is TEE, not the trusted app.
    other.clockSeqAndNode[7] ^= 1;
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    operation.params[0].value.a = 11;
    std::uint32_t origin = 0;
    ASSERT_EQ(TEEC_InitializeContext(nullptr, &context), TEEC_SUCCESS);
    EXPECT_EQ(TEEC_OpenSession(&context, &session, &other, TEEC_LOGIN_PUBLIC, nullptr, &operation,
                               &origin),
              TEEC_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    TEEC_FinalizeContext(&context);
}

// Shows the size limits per element: element 1 up to 4096 bytes, 24576 and 24577 up to 64 bytes,
// and 24578 exactly 12. Type ids 2 and 30576 are not usable keys, while 769 and 30581 are.
TEST_F(TrustedApp, ElementSizeLimitsAndKeyIds) {
    const struct {
        const char* name;
        std::uint32_t key, element;
        std::size_t size;
        std::uint32_t code;
    } cases[] = {
        {"material at its limit", 3, 1, 4096, kOk},
        {"material too long", 3, 1, 4097, kSizeMismatch},
        {"derive params at the limit", 30579, 24576, 64, kOk},
        {"derive params too long", 30579, 24576, 65, kSizeMismatch},
        {"derive material at the limit", 30579, 24577, 64, kOk},
        {"derive material too long", 30579, 24577, 65, kSizeMismatch},
        {"nonce of 12", 30577, 24578, 12, kOk},
        {"nonce of 11", 30577, 24578, 11, kSizeMismatch},
        {"nonce of 13", 30577, 24578, 13, kSizeMismatch},
        {"unknown element", 3, 2, 1, kSizeMismatch},
        {"type id not configured", 2, 1, 1, kNotAvailable},
        {"decryption job id is no key", 30576, 1, 1, kNotAvailable},
        {"last configured type id", 769, 1, 1, kOk},
        {"MAC key", 30581, 1, 1, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = filled(c.size, 0x5A);
        ASSERT_EQ(ta().set(c.key, c.element, data), c.code);
        Bytes read;
        // Read back only where the write succeeded, and compare with the exact bytes written.
        if (c.code == kOk) {
            EXPECT_EQ(ta().get(c.key, c.element, read), kOk);
            EXPECT_EQ(read, data);
        }
    }
}

TEST_F(TrustedApp, ElementGetFailures) {
    ASSERT_EQ(ta().set(3, 1, filled(20, 1)), kOk);
    Bytes read;
    // A capacity of 19 is one byte short of the 20 stored.
    EXPECT_EQ(ta().get(3, 1, read, 19), kSmallBuffer);
    // Key 3 has no element 24576 stored, so reading it fails rather than reporting that it is
    // unavailable.
    EXPECT_EQ(ta().get(3, 24576, read), kReadFail);
    EXPECT_EQ(ta().get(4, 1, read), kNotAvailable);

    // The required size comes back in p2.a with the small-buffer code.
    Bytes buffer(4);
    TEEC_Operation operation{};
    operation.paramTypes = 0x3306;
    operation.params[0].tmpref = {buffer.data(), buffer.size()};
    operation.params[2].value = {3, 1};
    ASSERT_EQ(ta().invoke(177, operation), TEEC_SUCCESS);
    EXPECT_EQ(operation.params[3].value.b, kSmallBuffer);
    EXPECT_EQ(operation.params[2].value.a, 20u);
}

// Key 1 is provisioned already valid, so it can serve as a copy source without set_valid.
TEST_F(TrustedApp, RootKeyIsProvisionedValid) {
    Bytes root;
    ASSERT_EQ(ta().get(1, 1, root), kOk);
    EXPECT_EQ(root, ta::development_root_key());
    // Valid: it can be copied into the MAC key and used right away after set valid.
    EXPECT_EQ(ta().copy(1, 1, 30581, 1), kOk);
    EXPECT_EQ(ta().mac(1, {1, 2, 3}).code, kNotValid);  // copy cleared the target's flag
    EXPECT_EQ(ta().set_valid(30581), kOk);
    Bytes expected;
    crypto::hmac_sha256(root, {1, 2, 3}, expected);
    // Once key 30581 is valid, mac mode 1 hashes with the copied root key.
    EXPECT_EQ(ta().mac(1, {1, 2, 3}).mac, expected);
}

TEST_F(TrustedApp, CopyChecksSourceAndTarget) {
    ASSERT_EQ(ta().set(3, 1, filled(65, 7)), kOk);
    EXPECT_EQ(ta().copy(3, 1, 10, 1), kOk);
    // Element 24577 holds at most 64 bytes, so copying 65 bytes fails, while element 1 of key 10
    // accepts all 65.
    EXPECT_EQ(ta().copy(3, 1, 30579, 24577), kSizeMismatch);  // 65 bytes into a 64-byte element
    EXPECT_EQ(ta().copy(3, 24576, 10, 1), kReadFail);
    EXPECT_EQ(ta().copy(3, 1, 2, 1), kNotAvailable);
    Bytes read;
    ASSERT_EQ(ta().get(10, 1, read), kOk);
    EXPECT_EQ(read, filled(65, 7));
}

// Four fixed leading bytes, then the key length as a big-endian 16-bit field, then an optional
// order. For example, length 32 adds 0x00 and 0x20.
Bytes derive_params(std::uint16_t length, const Bytes& order = {}) {
    Bytes params = {0x12,
                    0x34,
                    0x56,
                    0x78,
                    static_cast<std::uint8_t>(length >> 8),
                    static_cast<std::uint8_t>(length)};
    params.insert(params.end(), order.begin(), order.end());
    return params;
}

TEST_F(TrustedApp, DeriveWritesTargetMaterialAndKeepsItsOtherElements) {
    // For the elliptic source key 30578, the curve order is appended after the length field.
    const Bytes p256_order =
        from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    const struct {
        const char* name;
        std::uint32_t source;
        Bytes params;
        std::size_t key_size;
    } cases[] = {
        {"16-byte key", 30579, derive_params(16), 16},
        {"32-byte key", 30579, derive_params(32), 32},
        {"elliptic key", 30578, derive_params(32, p256_order), 32},
    };
    const Bytes material = filled(32, 0x33);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ta().set(c.source, 24577, material), kOk);
        ASSERT_EQ(ta().set(c.source, 24576, c.params), kOk);
        // The nonce is stored in the target before deriving, so afterwards the test can show that
        // derive only rewrites element 1.
        ASSERT_EQ(ta().set(760, 24578, filled(12, 9)), kOk);
        // Set clears the valid flag (see DeriveFailures), so the source must be marked valid again
        // before it can derive.
        ASSERT_EQ(ta().set_valid(c.source), kOk);
        ASSERT_EQ(ta().derive(c.source, 760), kOk);
        Bytes expected;
        // The expected key comes from the same crypto routine run over the same params and
        // material.
        ASSERT_EQ(crypto::derive_key(c.params, material, expected), crypto::Derive_result::ok);
        Bytes key;
        ASSERT_EQ(ta().get(760, 1, key), kOk);
        EXPECT_EQ(key.size(), c.key_size);
        EXPECT_EQ(key, expected);
        Bytes nonce;
        EXPECT_EQ(ta().get(760, 24578, nonce), kOk);
        EXPECT_EQ(nonce, filled(12, 9));
    }
}

TEST_F(TrustedApp, DeriveFailures) {
    ASSERT_EQ(ta().set(30579, 24577, filled(32, 1)), kOk);
    ASSERT_EQ(ta().set(30579, 24576, derive_params(24)), kOk);
    EXPECT_EQ(ta().derive(30579, 3), kNotValid);  // set cleared the valid flag
    ASSERT_EQ(ta().set_valid(30579), kOk);
    // Lengths 16 and 32 succeed above, while 24 is refused.
    EXPECT_EQ(ta().derive(30579, 3), kSizeMismatch);  // length 24
    EXPECT_EQ(ta().derive(30579, 2), kNotAvailable);
    EXPECT_EQ(ta().derive(30578, 3), kNotValid);
    ASSERT_EQ(ta().set_valid(30578), kOk);
    // Key 30578 is valid but has no element 24576, so reading its parameters fails.
    EXPECT_EQ(ta().derive(30578, 3), kReadFail);  // no parameters stored
    EXPECT_EQ(ta().set_valid(5), kNotAvailable);
}

class TrustedAppDecrypt : public Ta_fixture {
protected:
    // The container-key chain: root key -> derivation key 30579 -> container key 30577.
    void SetUp() override {
        Ta_fixture::SetUp();
        // Builds the chain from the root key: copy it as derivation material, store params,
        // validate, derive into 30577, then add the nonce and validate 30577. The nonce set must
        // come before the last set_valid, because set clears the flag.
        ASSERT_EQ(ta().copy(1, 1, 30579, 24577), kOk);
        ASSERT_EQ(ta().set(30579, 24576, params_), kOk);
        ASSERT_EQ(ta().set_valid(30579), kOk);
        ASSERT_EQ(ta().derive(30579, 30577), kOk);
        ASSERT_EQ(ta().set(30577, 24578, nonce_), kOk);
        ASSERT_EQ(ta().set_valid(30577), kOk);
        Bytes key;
        // The test derives the same key from the root key on its own, so the ciphertext it
        // encrypts matches what the TA's derived container key should decrypt.
        ASSERT_EQ(crypto::derive_key(params_, ta::development_root_key(), key),
                  crypto::Derive_result::ok);
        ASSERT_TRUE(crypto::aes_gcm_encrypt(key, nonce_, aad_, plaintext_, ciphertext_, tag_));
    }

    const Bytes params_ = derive_params(32);
    const Bytes nonce_ = filled(12, 0x4E);
    const Bytes aad_ = filled(8, 0xAD);
    const Bytes plaintext_ = filled(100, 0x77);
    Bytes ciphertext_;
    Bytes tag_;
};

TEST_F(TrustedAppDecrypt, DecryptsWithTheDerivedContainerKey) {
    // 4090 is the plaintext capacity, well above the 100 bytes needed. A verify of 0 means the tag
    // matched.
    const auto result = ta().decrypt(ciphertext_, aad_, tag_, 4090);
    EXPECT_EQ(result.code, kOk);
    EXPECT_EQ(result.verify, 0u);
    EXPECT_EQ(result.length, plaintext_.size());
    EXPECT_EQ(result.plaintext, plaintext_);
}

TEST_F(TrustedAppDecrypt, BadTagGivesVerifyOneAndZeroedPlaintext) {
    Bytes tag = tag_;
    // Flipping the top bit of the tag's last byte makes authentication fail. The call still
    // returns kOk, and the failure is reported through verify = 1 with a zero-filled plaintext of
    // full length.
    tag[15] ^= 0x80;
    const auto result = ta().decrypt(ciphertext_, aad_, tag, 4090);
    EXPECT_EQ(result.code, kOk);
    EXPECT_EQ(result.verify, 1u);
    EXPECT_EQ(result.length, plaintext_.size());
    EXPECT_EQ(result.plaintext, Bytes(plaintext_.size(), 0));
}

TEST_F(TrustedAppDecrypt, Failures) {
    // A capacity of 99 is one short of the 100-byte plaintext.
    EXPECT_EQ(ta().decrypt(ciphertext_, aad_, tag_, 99).code, kSmallBuffer);
    EXPECT_EQ(ta().decrypt(ciphertext_, aad_, tag_, 4090, 30577).code, kNotAvailable);
    EXPECT_EQ(ta().decrypt(ciphertext_, aad_, tag_, 4090, 30576, 2).code, kNotOk);
    // A 12-byte tag is refused, whereas the tag produced by encryption has at least 16 bytes.
    EXPECT_EQ(ta().decrypt(ciphertext_, aad_, Bytes(12, 0), 4090).code, kNotOk);
    ASSERT_EQ(ta().set(30577, 24578, nonce_), kOk);  // clears the valid flag
    EXPECT_EQ(ta().decrypt(ciphertext_, aad_, tag_, 4090).code, kNotValid);
}

class TrustedAppMac : public Ta_fixture {
protected:
    void SetUp() override {
        Ta_fixture::SetUp();
        ASSERT_EQ(ta().set(30581, 1, key_), kOk);
        ASSERT_EQ(ta().set_valid(30581), kOk);
    }
    // The expected MAC is HMAC-SHA256 of the data under `key_`, computed outside the TA.
    Bytes expected(const Bytes& data) {
        Bytes mac;
        crypto::hmac_sha256(key_, data, mac);
        return mac;
    }
    const Bytes key_ = filled(32, 0x6B);
};

TEST_F(TrustedAppMac, SingleCall) {
    const auto result = ta().mac(1, filled(24, 2));
    EXPECT_EQ(result.code, kOk);
    EXPECT_EQ(result.length, 32u);
    EXPECT_EQ(result.mac, expected(filled(24, 2)));
    // HMAC-SHA256 needs 32 bytes, so a capacity of 31 is too small.
    EXPECT_EQ(ta().mac(1, filled(24, 2), 31).code, kSmallBuffer);
}

TEST_F(TrustedAppMac, StartUpdateFinishWithOneLengthVariable) {
    // As the identity hash does it: each call's capacity is what the previous one left.
    std::uint32_t length = 32;
    // Each call's reported length is fed in as the next call's capacity, so start and update must
    // leave a length that is still large enough for the final 32-byte MAC.
    auto step = [&](std::uint32_t mode, const Bytes& data) {
        const auto result = ta().mac(mode, data, length);
        length = result.length;
        return result;
    };
    EXPECT_EQ(step(2, filled(16, 1)).code, kOk);
    EXPECT_EQ(step(4, filled(16, 2)).code, kOk);
    const auto finished = step(12, filled(23, 3));
    EXPECT_EQ(finished.code, kOk);
    EXPECT_EQ(length, 32u);
    Bytes all = filled(16, 1);
    for (const Bytes& part : {filled(16, 2), filled(23, 3)}) {
        all.insert(all.end(), part.begin(), part.end());
    }
    // The MAC covers the data given to start, update and finish, in that order.
    EXPECT_EQ(finished.mac, expected(all));
}

TEST_F(TrustedAppMac, ModeErrors) {
    const struct {
        const char* name;
        std::uint32_t mode, job;
        std::uint32_t code;
    } cases[] = {
        {"add without start", 4, 30580, kNotOk},
        {"finish without start", 12, 30580, kNotOk},
        {"unknown mode", 3, 30580, kNotOk},
        {"unknown job", 1, 30576, kNotAvailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses capacity 32. Modes 4 and 12 need an earlier start, mode 3 is not a mode,
        // and job 30576 is not a MAC job.
        EXPECT_EQ(ta().mac(c.mode, {1}, 32, c.job).code, c.code);
    }
    // A finish that ends a computation leaves nothing to add to.
    ASSERT_EQ(ta().mac(2, {1}).code, kOk);
    ASSERT_EQ(ta().mac(12, {2}).code, kOk);
    EXPECT_EQ(ta().mac(4, {3}).code, kNotOk);
}

TEST_F(TrustedAppMac, FinishIntoSmallBufferCanBeRepeated) {
    ASSERT_EQ(ta().mac(2, {1, 2}).code, kOk);
    // A too-small finish keeps the computation open and does not absorb its data. The repeat with
    // 32 bytes then gives the MAC over {1, 2, 3}, with the 3 counted once.
    EXPECT_EQ(ta().mac(12, {3}, 16).code, kSmallBuffer);
    EXPECT_EQ(ta().mac(12, {3}, 32).mac, expected({1, 2, 3}));
}

TEST_F(TrustedAppMac, ComputationsBelongToTheirSession) {
    Ta_client other;
    ASSERT_EQ(ta().mac(2, {1}).code, kOk);
    // Another session cannot finish this session's computation, and its attempt leaves that
    // computation intact.
    EXPECT_EQ(other.mac(12, {2}).code, kNotOk);
    EXPECT_EQ(ta().mac(12, {2}).mac, expected({1, 2}));
}

TEST_F(TrustedApp, UpdateLockHasOneHolderSession) {
    Ta_client other;
    EXPECT_TRUE(ta().update_lock(true).granted);
    EXPECT_TRUE(ta().update_lock(true).granted);  // the holder may ask again
    EXPECT_FALSE(other.update_lock(true).granted);
    EXPECT_FALSE(other.update_lock(false).granted);  // not the holder: the lock stays
    EXPECT_FALSE(other.update_lock(true).granted);
    EXPECT_TRUE(ta().update_lock(false).granted);
    EXPECT_TRUE(other.update_lock(true).granted);
    // Closing the holder's session frees the lock.
    {
        // After `other` releases, `third` takes the lock. Leaving the scope closes `third`'s
        // session, which frees the lock for `ta()` on the next line.
        Ta_client third;
        other.update_lock(false);
        EXPECT_TRUE(third.update_lock(true).granted);
    }
    EXPECT_TRUE(ta().update_lock(true).granted);
}

// Splits data into 4-byte records: a little-endian type id followed by two marker bytes. A
// trailing part shorter than 4 bytes is ignored, and a repeated type id keeps the last record.
std::map<std::uint16_t, std::pair<int, int>> parse_status(const Bytes& data) {
    std::map<std::uint16_t, std::pair<int, int>> records;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        const auto type_id = static_cast<std::uint16_t>(data[i] | data[i + 1] << 8);
        records[type_id] = {data[i + 2], data[i + 3]};
    }
    return records;
}

TEST_F(TrustedApp, KeyStatusStartsWithOneRecordPerTypeIdAndCounterOne) {
    const auto status = ta().key_status(4096);
    ASSERT_EQ(status.result, TEEC_SUCCESS);
    EXPECT_EQ(status.counter, 1u);
    // 29 configured type ids times 4 bytes gives 116 bytes.
    EXPECT_EQ(status.length, 29u * 4u);
    ASSERT_EQ(status.data.size(), 29u * 4u);
    // Little-endian type ids, ascending, type id 0 first.
    EXPECT_EQ(status.data[0], 0);
    EXPECT_EQ(status.data[4], 1);
    // 769 is 0x0301, so the last record starts with 0x01, then 0x03.
    EXPECT_EQ(status.data[4 * 28], 769 & 0xFF);
    EXPECT_EQ(status.data[4 * 28 + 1], 769 >> 8);
    for (const auto& [type_id, markers] : parse_status(status.data)) {
        EXPECT_EQ(markers, std::make_pair(0, 0)) << type_id;
    }
}

// Phase 1 raises the first marker and phase 0 the second. Each accepted notification adds one to
// the counter, and refused ones change neither the counter nor any marker. 0x10003 is not
// truncated to type id 3.
TEST_F(TrustedApp, NotificationsMoveMarkersAndCounter) {
    const struct {
        const char* name;
        std::uint32_t type_id, phase;
        TEEC_Result result;
        std::uint32_t counter;
        std::pair<int, int> markers;
    } steps[] = {
        {"before of 3", 3, 1, TEEC_SUCCESS, 2, {1, 0}},
        {"after of 3", 3, 0, TEEC_SUCCESS, 3, {1, 1}},
        {"before of 3 again", 3, 1, TEEC_SUCCESS, 4, {2, 1}},
        {"unknown type id", 2, 1, TEEC_ERROR_ITEM_NOT_FOUND, 4, {2, 1}},
        {"unknown phase", 3, 2, TEEC_ERROR_BAD_PARAMETERS, 4, {2, 1}},
        {"type id beyond 16 bits aliasing 3", 0x10003, 1, TEEC_ERROR_ITEM_NOT_FOUND, 4, {2, 1}},
        {"after of 0", 0, 0, TEEC_SUCCESS, 5, {2, 1}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(ta().notify(s.type_id, s.phase), s.result);
        const auto status = ta().key_status(4096);
        EXPECT_EQ(status.counter, s.counter);
        EXPECT_EQ(parse_status(status.data)[3], s.markers);
    }
    EXPECT_EQ(parse_status(ta().key_status(4096).data)[0], std::make_pair(0, 1));
}

TEST_F(TrustedApp, KeyStatusWithoutBufferStillDeliversCounterLengthAndStatistics) {
    ta().notify(10, 1);
    const auto first = ta().key_status(0);
    EXPECT_EQ(first.result, TEEC_ERROR_SHORT_BUFFER);
    EXPECT_EQ(first.counter, 2u);
    // The length and counter still arrive with a short buffer. 116 is 29 records of 4 bytes.
    EXPECT_EQ(first.length, 116u);
    EXPECT_EQ(first.count, 1u);  // the notification; a query counts once it is done
    EXPECT_EQ(ta().key_status(115).result, TEEC_ERROR_SHORT_BUFFER);
    const auto later = ta().key_status(0);
    // The notification plus the two queries before this one give a count of 3.
    EXPECT_EQ(later.count, 3u);
    EXPECT_GE(later.time_us, first.time_us);
}

TEST_F(TrustedApp, PersistentBlockWriteAndRead) {
    Bytes read;
    // Reading before anything was written reports ITEM_NOT_FOUND.
    EXPECT_EQ(ta().read_block(read), TEEC_ERROR_ITEM_NOT_FOUND);
    Bytes block(154);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_EQ(ta().write_block(block), TEEC_SUCCESS);
    EXPECT_EQ(ta().read_block(read), TEEC_SUCCESS);
    EXPECT_EQ(read, block);
    // A capacity of 153 is one byte short of the 154 stored.
    EXPECT_EQ(ta().read_block(read, 153), TEEC_ERROR_SHORT_BUFFER);
    // A 4097-byte write is refused, and the block stored earlier stays readable unchanged.
    EXPECT_EQ(ta().write_block(Bytes(4097, 1)), TEEC_ERROR_EXCESS_DATA);
    EXPECT_EQ(ta().read_block(read), TEEC_SUCCESS);
    EXPECT_EQ(read, block);
}

TEST_F(TrustedApp, VersionText) {
    char text[10] = {};
    TEEC_Operation operation{};
    // 0x0006 declares slot 0 as MEMREF_TEMP_OUTPUT.
    operation.paramTypes = 0x0006;
    operation.params[0].tmpref = {text, sizeof text};
    EXPECT_EQ(ta().invoke(160, operation), TEEC_SUCCESS);
    EXPECT_STREQ(text, "QTA 1.0.0");
    operation.params[0].tmpref = {text, 9};
    EXPECT_EQ(ta().invoke(160, operation), TEEC_ERROR_SHORT_BUFFER);
    // "QTA 1.0.0" is 9 characters plus its terminator, so a capacity of 9 is refused and the
    // required 10 is written back into the size.
    EXPECT_EQ(operation.params[0].tmpref.size, 10u);
}

// Every refusal carries the TRUSTED_APP origin, showing that the application itself checked the
// command or the parameter types. In the table, 0x3200 puts VALUE_OUTPUT in slot 2, 0x0001 puts
// VALUE_INPUT in slot 0, and 0x0062 leaves slot 3 NONE.
TEST_F(TrustedApp, RefusesUnexpectedParameterTypesAndCommands) {
    const struct {
        const char* name;
        std::uint32_t command, param_types;
        TEEC_Result result;
    } cases[] = {
        {"set valid with an output value", 179, 0x3200, TEEC_ERROR_BAD_PARAMETERS},
        {"lock with an input value", 209, 0x0001, TEEC_ERROR_BAD_PARAMETERS},
        {"status without p3", 211, 0x0062, TEEC_ERROR_BAD_PARAMETERS},
        {"unknown command", 177 + 100, 0x0000, TEEC_ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(16);
        TEEC_Operation operation{};
        operation.paramTypes = c.param_types;
        // Slot 1 always gets a buffer, so any memref type the case declares there points at real
        // memory.
        operation.params[1].tmpref = {buffer.data(), buffer.size()};
        std::uint32_t origin = 0;
        EXPECT_EQ(ta().invoke(c.command, operation, &origin), c.result);
        EXPECT_EQ(origin, TEEC_ORIGIN_TRUSTED_APP);
    }
}

}  // namespace
}  // namespace qiva::tee::test
