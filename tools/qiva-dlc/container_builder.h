// Builds a download container the core accepts: header, entries encrypted and authenticated
// under the container key derived from the target's current root key, tag.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/dlc_format.h"
#include "tools/qiva-dlc/key_set.h"
#include "tools/qiva-dlc/root_key.h"

namespace qiva::dlc {

using Nonce = std::array<std::uint8_t, kNonceSize>;

// The AES-256 container key the trusted application derives from the root key.
std::vector<std::uint8_t> container_key(const Root_key& root_key);

// The complete container. `root_key` is the key the target holds now (the container may
// carry a new one as type id 1). Erase containers announce an all-zero hash, as the core does
// not verify them. Throws Dlc_error when the container would exceed what the core accepts.
std::vector<std::uint8_t> build_container(const Key_set& key_set, const Root_key& root_key,
                                          const Nonce& nonce);

// 12 bytes from the OpenSSL random generator; throws Dlc_error if it fails.
Nonce random_nonce();

}  // namespace qiva::dlc
