// Line protocol of the state-management control socket, shared by the component client and
// the qiva-stm tool:
//   request:      "REQUEST <component> <state>\n"
//   confirmation: "CONFIRM <request number> <state> <result>\n"
//   refusal:      "ERROR <text>\n"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ara::stm::protocol {

// Names are single printable tokens so they survive the space-separated lines.
constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kMaxLineLength = 256;

struct Request {
    std::string component;
    std::string state;
};

struct Confirmation {
    unsigned int request;
    std::string state;
    std::uint8_t result;
};

bool is_valid_name(std::string_view name) noexcept;

std::string encode(const Request& request);
std::string encode(const Confirmation& confirmation);
std::string encode_error(std::string_view text);

std::optional<Request> decode_request(std::string_view line);
std::optional<Confirmation> decode_confirmation(std::string_view line);

}  // namespace ara::stm::protocol
