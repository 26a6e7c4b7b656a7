/*
 * Turns the text of command arguments into ids, byte values, byte strings, durations and counts,
 * and throws Usage_error naming the argument on any bad text. Numbers go through parse_unsigned,
 * which checks each character with digit_value and stops once the value exceeds its maximum;
 * parse_number adds the choice between decimal and 0x hex. Byte strings come either from a file
 * named after '@', through read_file, or from hex text, through parse_hex. Both paths stop at
 * max_byte_argument bytes.
 */
#include "tools/qiva-tester/argument_text.h"

#include <sys/stat.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "tools/qiva-tester/usage_error.h"

namespace qiva::tester {
namespace {

int digit_value(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    // Letters beyond the base count as non-digits: in base 10, 'a' gives 10, which is not below
    // 10, so -1.
    return value < base ? value : -1;
}

bool has_hex_prefix(const std::string& text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The value of all of `digits` in `base`, or nothing when a character is no digit, there is
// none, or the value exceeds `max`.
std::optional<std::uint64_t> parse_unsigned(const std::string& digits, int base,
                                            std::uint64_t max) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = digit_value(c, base);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checking after every digit keeps value at or below max before the next multiply, so with
        // the maxima used here (at most one billion) it cannot wrap; "0x10000" with max 0xFFFF
        // fails at its fifth digit.
        if (value > max) {
            return std::nullopt;
        }
    }
    return value;
}

// Decimal, or hex after 0x.
std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t max) {
    if (has_hex_prefix(text)) {
        // "0x" alone leaves no digits and so gives no value.
        return parse_unsigned(text.substr(2), 16, max);
    }
    return parse_unsigned(text, 10, max);
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::uint8_t> read_file(const std::string& path, const std::string& name) {
    if (path.empty()) {
        throw Usage_error(name + ": '@' needs a file name after it");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Usage_error(name + ": cannot read file '" + path + "': " + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes;
    char chunk[4096];
    // Reading stops just past the limit, so a device or an endless pipe cannot hold the tool.
    while (bytes.size() <= max_byte_argument && in.read(chunk, sizeof chunk).gcount() > 0) {
        // gcount includes a short last chunk, so the tail of the file is appended too.
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    // bad() rather than fail() is tested because the final short read sets failbit together with
    // eofbit at a normal end of file.
    if (in.bad()) {
        throw Usage_error(name + ": cannot read file '" + path + "'");
    }
    // A file of exactly max_byte_argument bytes passes, because the loop ends on a read of zero
    // bytes; one byte more reaches the limit plus one and fails here.
    if (bytes.size() > max_byte_argument) {
        throw Usage_error(name + ": file '" + path + "' is larger than " +
                          std::to_string(max_byte_argument) + " bytes");
    }
    return bytes;
}

// Hex text that names an existing file is most likely a file meant with '@'.
[[noreturn]] void not_hex(const std::string& text, const std::string& name,
                          const std::string& problem) {
    if (is_regular_file(text)) {
        throw Usage_error(name + ": '" + text + "' is not hex; write @" + text +
                          " to send the bytes of that file");
    }
    throw Usage_error(name + ": " + problem);
}

std::vector<std::uint8_t> parse_hex(const std::string& text, const std::string& name) {
    // The prefix is dropped before separators are skipped, so "0x01:02" gives bytes 01 02, and
    // empty text gives no bytes.
    const std::string digits_text = has_hex_prefix(text) ? text.substr(2) : text;
    std::string digits;
    for (const char c : digits_text) {
        // Separators may stand anywhere, even inside a pair: "0 1" is the single byte 01.
        if (c == ':' || c == ' ') {
            continue;
        }
        if (digit_value(c, 16) < 0) {
            not_hex(text, name, "'" + text + "' is neither hex digits nor @FILE");
        }
        digits.push_back(c);
    }
    if (digits.size() % 2 != 0) {
        not_hex(text, name, "odd number of hex digits in '" + text + "'");
    }
    // The size is checked on the digit count, before any byte vector is allocated.
    if (digits.size() / 2 > max_byte_argument) {
        throw Usage_error(name + ": more than " + std::to_string(max_byte_argument) + " bytes");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // The first digit of each pair is the high nibble: "1F" gives 1*16+15 = 31.
        bytes.push_back(static_cast<std::uint8_t>(digit_value(digits[i], 16) * 16 +
                                                  digit_value(digits[i + 1], 16)));
    }
    return bytes;
}

}  // namespace

std::uint16_t parse_uds_id(const std::string& text) {
    const std::string digits = has_hex_prefix(text) ? text.substr(2) : text;
    // Ids are always hex, even without 0x, so "10" is 0x0010 here while parse_type_id reads it as
    // ten. More than four digits, leading zeros included as in "00C00A", is refused.
    const auto value = digits.size() <= 4 ? parse_unsigned(digits, 16, 0xFFFF) : std::nullopt;
    if (!value) {
        throw Usage_error("'" + text + "' is not an id in hex (like C00A or 0xC00A)");
    }
    return static_cast<std::uint16_t>(*value);
}

std::uint16_t parse_type_id(const std::string& text, const std::string& name) {
    const auto value = parse_number(text, 0xFFFF);
    if (!value) {
        throw Usage_error(name + ": '" + text +
                          "' is not a type id (0 to 65535, decimal or hex after 0x)");
    }
    return static_cast<std::uint16_t>(*value);
}

std::uint8_t parse_byte_value(const std::string& text, const std::string& name) {
    const auto value = parse_number(text, 0xFF);
    if (!value) {
        throw Usage_error(name + ": '" + text +
                          "' is not a byte value (0 to 255, decimal or hex after 0x)");
    }
    return static_cast<std::uint8_t>(*value);
}

std::vector<std::uint8_t> parse_bytes(const std::string& text, const std::string& name) {
    if (!text.empty() && text[0] == '@') {
        return read_file(text.substr(1), name);
    }
    return parse_hex(text, name);
}

std::chrono::milliseconds parse_seconds(const std::string& text, const std::string& name) {
    constexpr double max_seconds = 24.0 * 60 * 60;
    double seconds = 0;
    int consumed = 0;
    // Allowing only digits and dots keeps out signs, exponents, spaces, "inf" and "nan", which
    // sscanf would accept; %n then requires the whole text to be consumed, so "1.2.3" fails.
    const bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
    if (!plain || std::sscanf(text.c_str(), "%lf%n", &seconds, &consumed) != 1 ||
        static_cast<std::size_t>(consumed) != text.size() || !(seconds > 0) ||
        seconds > max_seconds) {
        throw Usage_error(name + ": '" + text + "' is not a number of seconds (above 0, at most " +
                          std::to_string(static_cast<int>(max_seconds)) + ")");
    }
    // Rounding up keeps any positive value above zero milliseconds: "0.0001" gives 1 ms, "0.5"
    // gives 500 ms.
    const auto milliseconds = static_cast<std::int64_t>(std::ceil(seconds * 1000));
    return std::chrono::milliseconds(milliseconds);
}

std::uint64_t parse_count(const std::string& text, const std::string& name) {
    // Counts are decimal only, up to one billion; "0" parses but is refused as not positive.
    const auto value = parse_unsigned(text, 10, 1'000'000'000);
    if (!value || *value == 0) {
        throw Usage_error(name + ": '" + text + "' is not a positive whole number");
    }
    return *value;
}

}  // namespace qiva::tester
