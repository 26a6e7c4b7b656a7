// Key jobs: element set, get and copy, derive, set valid.
#include <cstring>

#include "tee/ta/ta_commands.h"
#include "tee/ta/ta_ids.h"

namespace qiva::tee::ta {
namespace {

// Null when the id has no entry; no key is created here, so an unknown id is rejected rather than
// added.
Key_object* find_key(Ta_state& state, std::uint32_t key_id) {
    auto found = state.keys.find(key_id);
    return found == state.keys.end() ? nullptr : &found->second;
}

// Material and the two derivation elements have upper bounds and the nonce an exact size; any
// other element id is refused, so only these four elements can be written by set or copy.
bool element_size_allowed(std::uint32_t element_id, std::size_t size) {
    switch (element_id) {
        case element::kMaterial:
            return size <= element::kMaterialMax;
        case element::kDeriveParams:
        case element::kDeriveMaterial:
            return size <= element::kDeriveMax;
        case element::kNonce:
            return size == element::kNonceSize;
        default:
            return false;
    }
}

// Writing any element invalidates the key until set valid confirms the new contents.
void write_element(Key_object& key, std::uint32_t element_id, Bytes contents) {
    // Replaces any earlier contents of that element.
    key.elements[element_id] = std::move(contents);
    key.valid = false;
}

}  // namespace

// On a null or too small buffer only the size changes, to the one needed, so the caller can retry
// with that capacity; e.g. 32 bytes offered to a 16-byte memref leave its size at 32 and return
// false.
bool put_output(TEEC_TempMemoryReference& memref, const std::uint8_t* data, std::size_t size) {
    if (memref.buffer == nullptr || memref.size < size) {
        memref.size = size;
        return false;
    }
    // Skipped for zero bytes, where data may be null.
    if (size != 0) {
        std::memcpy(memref.buffer, data, size);
    }
    memref.size = size;
    return true;
}

// A null buffer or zero size gives empty bytes; otherwise the bytes are copied, so later changes
// to the caller's buffer do not reach the state.
Bytes input_bytes(const TEEC_TempMemoryReference& memref) {
    if (memref.buffer == nullptr || memref.size == 0) {
        return {};
    }
    const auto* data = static_cast<const std::uint8_t*>(memref.buffer);
    return Bytes(data, data + memref.size);
}

// An unknown key or a size the element does not allow leaves the key unchanged; success stores the
// element and makes the key invalid.
std::uint32_t key_element_set(Command_context& context) {
    const TEEC_Value& ids = context.op.params[2].value;
    Key_object* key = find_key(context.state, ids.a);
    if (key == nullptr) {
        return job::kKeyNotAvailable;
    }
    Bytes contents = input_bytes(context.op.params[0].tmpref);
    if (!element_size_allowed(ids.b, contents.size())) {
        return job::kKeySizeMismatch;
    }
    write_element(*key, ids.b, std::move(contents));
    return job::kOk;
}

std::uint32_t key_element_get(Command_context& context) {
    TEEC_Value& ids = context.op.params[2].value;
    Key_object* key = find_key(context.state, ids.a);
    // Cleared before any check, so every failure reports 0 bytes.
    ids.a = 0;
    if (key == nullptr) {
        return job::kKeyNotAvailable;
    }
    auto found = key->elements.find(ids.b);
    if (found == key->elements.end()) {
        return job::kKeyReadFail;
    }
    const Bytes& contents = found->second;
    const bool fits = put_output(context.op.params[0].tmpref, contents.data(), contents.size());
    // Bytes written, or bytes needed when the buffer is too small.
    ids.a = static_cast<std::uint32_t>(contents.size());
    return fits ? job::kOk : job::kSmallBuffer;
}

// Needs a valid source holding both derivation elements; the result becomes the target's material
// and makes the target invalid. When source and target are the same key, the derivation finishes
// before that write.
std::uint32_t key_derive(Command_context& context) {
    const TEEC_Value& ids = context.op.params[2].value;
    Key_object* source = find_key(context.state, ids.a);
    Key_object* target = find_key(context.state, ids.b);
    if (source == nullptr || target == nullptr) {
        return job::kKeyNotAvailable;
    }
    if (!source->valid) {
        return job::kKeyNotValid;
    }
    auto params = source->elements.find(element::kDeriveParams);
    auto material = source->elements.find(element::kDeriveMaterial);
    if (params == source->elements.end() || material == source->elements.end()) {
        return job::kKeyReadFail;
    }
    Bytes derived;
    // Any result other than ok leaves the target untouched; bad parameter forms map to
    // kKeySizeMismatch, a library failure to kNotOk.
    switch (crypto::derive_key(params->second, material->second, derived)) {
        case crypto::Derive_result::ok:
            write_element(*target, element::kMaterial, std::move(derived));
            return job::kOk;
        case crypto::Derive_result::bad_parameters:
            return job::kKeySizeMismatch;
        default:
            return job::kNotOk;
    }
}

// Only sets the flag; no element is checked, so a key without material can be valid, and using it
// later reports kKeyReadFail.
std::uint32_t key_set_valid(Command_context& context) {
    Key_object* key = find_key(context.state, context.op.params[2].value.a);
    if (key == nullptr) {
        return job::kKeyNotAvailable;
    }
    key->valid = true;
    return job::kOk;
}

// Copies element elements.a of key ids.a into element elements.b of key ids.b.
std::uint32_t key_element_copy(Command_context& context) {
    const TEEC_Value& elements = context.op.params[1].value;
    const TEEC_Value& ids = context.op.params[2].value;
    Key_object* source = find_key(context.state, ids.a);
    Key_object* target = find_key(context.state, ids.b);
    if (source == nullptr || target == nullptr) {
        return job::kKeyNotAvailable;
    }
    auto found = source->elements.find(elements.a);
    if (found == source->elements.end()) {
        return job::kKeyReadFail;
    }
    // The size rule is the target element's; e.g. material copied into the nonce must have exactly
    // the nonce size.
    if (!element_size_allowed(elements.b, found->second.size())) {
        return job::kKeySizeMismatch;
    }
    // Copied, not moved, so the source element keeps its contents.
    Bytes contents = found->second;
    write_element(*target, elements.b, std::move(contents));
    return job::kOk;
}

}  // namespace qiva::tee::ta
