/*
 * Encodes and decodes the control socket's space-separated lines. The decoders return nullopt on
 * any wrong keyword, word count, name or number.
 */
#include "platform/stm/control_protocol.h"

#include <charconv>
#include <vector>

namespace ara::stm::protocol {
namespace {

// Drops one trailing newline and splits on single spaces. "REQUEST a b" gives three words, two
// adjacent spaces give an empty word that is_valid_name rejects, and a single trailing space adds
// no word.
std::vector<std::string_view> split_words(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        words.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            break;
        }
        line.remove_prefix(space + 1);
    }
    return words;
}

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
    const char* end = text.data() + text.size();
    // from_chars must consume the whole text: "12x", "" and "-1" for an unsigned type are refused,
    // and an out-of-range value gives an error.
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end && !text.empty();
}

}  // namespace

bool is_valid_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxNameLength) {
        return false;
    }
    for (char c : name) {
        // Accepts only printable ASCII other than space, 0x21 to 0x7E. A byte from 0x80 up fails
        // one of the two tests whether char is signed or not.
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

std::string encode(const Request& request) {
    return "REQUEST " + request.component + " " + request.state + "\n";
}

std::string encode(const Confirmation& confirmation) {
    // to_string promotes the uint8_t result, so it is written as a number: {7, "on", 0} gives
    // "CONFIRM 7 on 0" followed by a newline.
    return "CONFIRM " + std::to_string(confirmation.request) + " " + confirmation.state + " " +
           std::to_string(confirmation.result) + "\n";
}

std::string encode_error(std::string_view text) {
    return "ERROR " + std::string(text) + "\n";
}

std::optional<Request> decode_request(std::string_view line) {
    const auto words = split_words(line);
    if (words.size() != 3 || words[0] != "REQUEST" || !is_valid_name(words[1]) ||
        !is_valid_name(words[2])) {
        return std::nullopt;
    }
    return Request{std::string(words[1]), std::string(words[2])};
}

std::optional<Confirmation> decode_confirmation(std::string_view line) {
    const auto words = split_words(line);
    Confirmation confirmation{};
    unsigned int result = 0;
    if (words.size() != 4 || words[0] != "CONFIRM" ||
        !parse_number(words[1], confirmation.request) || !is_valid_name(words[2]) ||
        !parse_number(words[3], result) || result > 255) {
        return std::nullopt;
    }
    confirmation.state = std::string(words[2]);
    confirmation.result = static_cast<std::uint8_t>(result);
    return confirmation;
}

}  // namespace ara::stm::protocol
