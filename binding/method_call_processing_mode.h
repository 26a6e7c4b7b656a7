#pragma once

#include <cstdint>

namespace ac::com::cpp_binding {

// How a skeleton runs its method calls.
enum class Method_call_processing_mode : std::uint8_t {
    no_processing = 0,  // requests are not processed by the binding; posted work is discarded
    parallel = 1,       // each request is its own task on the thread pool
    sequential = 2,     // one request at a time per instance, in arrival order
};

}  // namespace ac::com::cpp_binding
