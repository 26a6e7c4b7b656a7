// Crypto jobs: authenticated decryption of containers (job 30576) and MAC generation
// (job 30580).
#include "tee/byte_codec.h"
#include "tee/ta/ta_commands.h"
#include "tee/ta/ta_ids.h"

namespace qiva::tee::ta {
namespace {

constexpr std::uint32_t kDecryptMode = 1;
constexpr std::size_t kPackedHeaderSize = 24;

struct Decrypt_request {
    std::uint32_t job_id = 0;
    std::uint32_t mode = 0;
    Bytes ciphertext;
    Bytes aad;
    Bytes tag;
};

// The packed request: six u32 (job, mode, ciphertext, associated-data and tag lengths,
// plaintext capacity), then the three byte strings; the lengths must add up exactly.
bool parse_decrypt_request(const Bytes& packed, Decrypt_request& request) {
    Byte_reader in(packed.data(), packed.size());
    std::uint32_t ciphertext_size = 0;
    std::uint32_t aad_size = 0;
    std::uint32_t tag_size = 0;
    std::uint32_t plaintext_capacity = 0;  // the output memref's capacity is what counts
    if (!in.u32(request.job_id) || !in.u32(request.mode) || !in.u32(ciphertext_size) ||
        !in.u32(aad_size) || !in.u32(tag_size) || !in.u32(plaintext_capacity)) {
        return false;
    }
    const std::uint64_t total = std::uint64_t{ciphertext_size} + aad_size + tag_size;
    return total == packed.size() - kPackedHeaderSize &&
           in.raw(ciphertext_size, request.ciphertext) && in.raw(aad_size, request.aad) &&
           in.raw(tag_size, request.tag) && in.done();
}

// The key material of a key that is about to be used; 0 or the job code why it cannot be.
std::uint32_t usable_key(const Ta_state& state, std::uint32_t key_id, const Bytes*& material) {
    auto key = state.keys.find(key_id);
    if (key == state.keys.end()) {
        return job::kKeyNotAvailable;
    }
    if (!key->second.valid) {
        return job::kKeyNotValid;
    }
    auto found = key->second.elements.find(element::kMaterial);
    if (found == key->second.elements.end()) {
        return job::kKeyReadFail;
    }
    material = &found->second;
    return job::kOk;
}

std::uint32_t decrypt_with_container_key(const Ta_state& state, const Decrypt_request& request,
                                         Bytes& plaintext, bool& tag_valid) {
    const Bytes* key = nullptr;
    if (const std::uint32_t code = usable_key(state, key::kContainerKey, key); code != job::kOk) {
        return code;
    }
    const Key_object& container_key = state.keys.at(key::kContainerKey);
    auto nonce = container_key.elements.find(element::kNonce);
    if (nonce == container_key.elements.end()) {
        return job::kKeyReadFail;
    }
    if (key->size() != 16 && key->size() != 32) {
        return job::kKeySizeMismatch;
    }
    switch (crypto::aes_gcm_decrypt(*key, nonce->second, request.aad, request.ciphertext,
                                    request.tag, plaintext)) {
        case crypto::Gcm_result::ok:
            tag_valid = true;
            return job::kOk;
        case crypto::Gcm_result::tag_mismatch:
            tag_valid = false;
            return job::kOk;
        default:
            return job::kNotOk;
    }
}

std::uint32_t mac_single(Command_context& context, const Bytes& data) {
    TEEC_TempMemoryReference& output = context.op.params[1].tmpref;
    TEEC_Value& job_value = context.op.params[2].value;
    const Bytes* key = nullptr;
    if (const std::uint32_t code = usable_key(context.state, key::kMacKey, key); code != job::kOk) {
        return code;
    }
    if (output.buffer == nullptr || output.size < crypto::kHmacSize) {
        output.size = crypto::kHmacSize;
        job_value.b = crypto::kHmacSize;
        return job::kSmallBuffer;
    }
    Bytes mac;
    if (!crypto::hmac_sha256(*key, data, mac)) {
        return job::kNotOk;
    }
    put_output(output, mac.data(), mac.size());
    job_value.b = crypto::kHmacSize;
    return job::kOk;
}

// Modes 2 and 4 produce no output. The caller may thread one length variable through the
// start, update and finish calls (its capacity for each call is what the previous call left),
// so these calls hand the capacity back unchanged instead of 0: a 0 would leave the finishing
// call no room for the MAC.
void report_no_output(Command_context& context) {
    TEEC_TempMemoryReference& output = context.op.params[1].tmpref;
    context.op.params[2].value.b = static_cast<std::uint32_t>(output.size);
    output.size = 0;
}

std::uint32_t mac_start(Command_context& context, const Bytes& data) {
    crypto::Hmac_sha256& mac = context.session.mac;
    const Bytes* key = nullptr;
    const std::uint32_t code = usable_key(context.state, key::kMacKey, key);
    if (code != job::kOk || !mac.start(*key) || !mac.update(data)) {
        Bytes dropped;
        mac.finish(dropped);
        return code != job::kOk ? code : job::kNotOk;
    }
    report_no_output(context);
    return job::kOk;
}

std::uint32_t mac_update(Command_context& context, const Bytes& data) {
    if (!context.session.mac.update(data)) {
        return job::kNotOk;  // no started computation
    }
    report_no_output(context);
    return job::kOk;
}

std::uint32_t mac_finish(Command_context& context, const Bytes& data) {
    crypto::Hmac_sha256& mac_state = context.session.mac;
    TEEC_TempMemoryReference& output = context.op.params[1].tmpref;
    if (!mac_state.started()) {
        return job::kNotOk;
    }
    // Checked before the data is added, so the same call can be repeated with a larger buffer.
    if (output.buffer == nullptr || output.size < crypto::kHmacSize) {
        output.size = crypto::kHmacSize;
        context.op.params[2].value.b = crypto::kHmacSize;
        return job::kSmallBuffer;
    }
    Bytes mac;
    if (!mac_state.update(data) || !mac_state.finish(mac)) {
        return job::kNotOk;
    }
    put_output(output, mac.data(), mac.size());
    context.op.params[2].value.b = crypto::kHmacSize;
    return job::kOk;
}

}  // namespace

std::uint32_t authenticated_decrypt(Command_context& context) {
    TEEC_TempMemoryReference& output = context.op.params[1].tmpref;
    TEEC_Value& result = context.op.params[2].value;
    result.a = 1;  // tag not verified
    result.b = 0;
    Decrypt_request request;
    if (!parse_decrypt_request(input_bytes(context.op.params[0].tmpref), request)) {
        output.size = 0;
        return job::kNotOk;
    }
    if (request.job_id != key::kDecryptJob) {
        output.size = 0;
        return job::kKeyNotAvailable;
    }
    if (request.mode != kDecryptMode || request.tag.size() != crypto::kGcmTagSize) {
        output.size = 0;
        return job::kNotOk;
    }
    if (output.buffer == nullptr || output.size < request.ciphertext.size()) {
        output.size = request.ciphertext.size();
        result.b = static_cast<std::uint32_t>(request.ciphertext.size());
        return job::kSmallBuffer;
    }
    Bytes plaintext;
    bool tag_valid = false;
    const std::uint32_t code =
        decrypt_with_container_key(context.state, request, plaintext, tag_valid);
    if (code != job::kOk) {
        output.size = 0;
        return code;
    }
    put_output(output, plaintext.data(), plaintext.size());
    crypto::cleanse(plaintext);
    result.a = tag_valid ? 0 : 1;
    result.b = static_cast<std::uint32_t>(request.ciphertext.size());
    return job::kOk;
}

std::uint32_t mac_generate(Command_context& context) {
    TEEC_Value& job_value = context.op.params[2].value;
    const std::uint32_t mode = job_value.b;
    job_value.b = 0;  // MAC length until a mode reports one
    if (job_value.a != key::kMacJob) {
        return job::kKeyNotAvailable;
    }
    const Bytes data = input_bytes(context.op.params[0].tmpref);
    switch (mode) {
        case mac_mode::kSingle:
            return mac_single(context, data);
        case mac_mode::kStart:
            return mac_start(context, data);
        case mac_mode::kUpdate:
            return mac_update(context, data);
        case mac_mode::kFinish:
            return mac_finish(context, data);
        default:
            return job::kNotOk;
    }
}

}  // namespace qiva::tee::ta
