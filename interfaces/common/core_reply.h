// The one way the service implementations turn a synchronous core call into a method's
// future: log the result code, then either the converted output or the interface's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/lib_qiva.h"
#include "platform/com/future.h"

namespace qiva::interfaces {

// The service layer keeps only the low 8 bits of a core result.
inline std::uint8_t result_code(Qiva_result result) {
    return static_cast<std::uint8_t>(result & 0xFFU);
}

// "<prefix><code>" at debug level on the default logger.
void log_result(const char* prefix, std::uint8_t code);

// A core that reports success with more bytes than the caller's buffer holds has broken its
// contract; its answer must neither be read past the buffer nor padded with invented bytes.
inline bool fits(std::size_t returned_length, std::size_t capacity) {
    return returned_length <= capacity;
}

// Logs the core's result code for every call, before anything else looks at it. Code 0 gives
// convert()'s output (nothing for void); any other code the error that ErrorTable maps it to.
// A success whose output does not fit its buffer is answered as a general error.
template <typename Output, typename ErrorTable, typename Convert>
eb::com::Future<Output> reply(const char* prefix, Qiva_result core_result, Convert&& convert,
                              bool output_fits = true) {
    eb::com::Promise<Output> promise;
    std::uint8_t code = result_code(core_result);
    log_result(prefix, code);
    if (code == QIVA_OK && !output_fits) {
        code = static_cast<std::uint8_t>(QIVA_ERROR_GENERAL);
    }
    if (code != QIVA_OK) {
        promise.set_exception(ErrorTable::make(code));
    } else if constexpr (std::is_void_v<Output>) {
        std::forward<Convert>(convert)();
        promise.set_value();
    } else {
        promise.set_value(std::forward<Convert>(convert)());
    }
    return promise.get_future();
}

// For methods whose reply carries no data.
inline void no_output() {}

}  // namespace qiva::interfaces
