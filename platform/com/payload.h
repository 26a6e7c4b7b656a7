// Payload buffers and the reply path shared by ports, transports and the binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace eb::com::runtime {
using Service_id = std::string;
using Instance_id = std::string;
}  // namespace eb::com::runtime

namespace ac::com::connector {
// Number of methods in bits 16 to 31, number of events in bits 0 to 15.
using Service_interface_description = std::uint32_t;
}  // namespace ac::com::connector

namespace ac::com::cpp_binding {

using Payload = std::vector<std::uint8_t>;
using Shared_payload = std::shared_ptr<Payload>;

// Delivers a method reply: the return code and the reply payload.
using Reply_callable = std::function<void(std::uint8_t return_code, Shared_payload payload)>;

// An empty payload buffer with room for capacity bytes.
Shared_payload get_shared_payload(std::size_t capacity);

}  // namespace ac::com::cpp_binding
