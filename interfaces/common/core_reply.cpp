/*
 * The out-of-line logging step of reply(): the prefix, then the 8-bit code.
 */
#include "interfaces/common/core_reply.h"

#include "platform/log/logging.h"

namespace qiva::interfaces {

void log_result(const char* prefix, std::uint8_t code) {
    ara::log::LogDebug() << prefix << code;
}

}  // namespace qiva::interfaces
