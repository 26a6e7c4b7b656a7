/*
 * Returns true only when all size bytes match, using OpenSSL's CRYPTO_memcmp, whose timing does
 * not depend on the byte values.
 */
#include "core/constant_time.h"

#include <openssl/crypto.h>

namespace qiva::core {

bool equal_in_constant_time(const std::uint8_t* left, const std::uint8_t* right,
                            std::size_t size) noexcept {
    return CRYPTO_memcmp(left, right, size) == 0;
}

}  // namespace qiva::core
