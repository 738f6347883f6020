#pragma once
// Reading frames of the beacon receiver, as bytes after hexadecimal decoding:
// bytes 0 and 1 unused, byte 2 the length byte L, bytes 3 and 4 unused, bytes
// 5 to 7 the tag number (least significant byte first), then from byte 8 one
// pair per reading: beacon number, RSSI as an unsigned byte.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace beacon {

using Bytes = std::vector<std::uint8_t>;

// The bytes of hexadecimal text (either case) up to the first character pair
// that is not hexadecimal; a lone last character is no pair and is dropped.
Bytes decodeHex(std::string_view text);

struct Reading {
  int beacon = 0;  // 0 to 255
  int rssi = 0;    // 0 to 255
  bool operator==(const Reading&) const = default;
};

// The frame's readings: ((L - 5) mod 256) div 2 of them, so L = 3 means 127.
// A frame without a length byte, or too short for its readings, is refused.
std::expected<std::vector<Reading>, std::string> readingsOf(std::span<const std::uint8_t> frame);

// The 24-bit tag number of bytes 5 to 7; a frame shorter than 8 bytes is refused.
std::expected<std::int64_t, std::string> tagOf(std::span<const std::uint8_t> frame);

}  // namespace beacon
