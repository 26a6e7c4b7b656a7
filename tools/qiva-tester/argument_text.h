// The argument forms a diagnostic engineer writes: routine and data-identifier ids in hex,
// type ids and bytes in decimal or 0x hex, byte strings as hex digits or @FILE, durations in
// seconds. Every function throws Usage_error with one line naming the argument and the problem.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qiva::tester {

// The largest byte string the tester sends: a container is at most 4090 bytes, and the tester
// may send a longer one to see it refused, but nothing beyond one message.
inline constexpr std::size_t max_byte_argument = 64 * 1024;

// "C00A", "c00a" or "0xC00A": one to four hex digits, with or without 0x.
std::uint16_t parse_uds_id(const std::string& text);
// "257" or "0x0101": decimal, or hex after 0x; 0 to 65535.
std::uint16_t parse_type_id(const std::string& text, const std::string& name);
// "0", "255" or "0x1F": decimal, or hex after 0x; 0 to 255.
std::uint8_t parse_byte_value(const std::string& text, const std::string& name);
// "@PATH": the raw bytes of a file. Otherwise hex digits, optionally after 0x, with ':' or
// spaces allowed between them; "" is no bytes.
std::vector<std::uint8_t> parse_bytes(const std::string& text, const std::string& name);
// A positive number of seconds, fractions allowed ("5", "0.5"); at most a day.
std::chrono::milliseconds parse_seconds(const std::string& text, const std::string& name);
// A positive whole number.
std::uint64_t parse_count(const std::string& text, const std::string& name);

}  // namespace qiva::tester
