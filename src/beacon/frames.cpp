/*
 * Hexadecimal text becomes bytes in decodeHex, and readingsOf and tagOf then pick the readings and
 * the tag number out of those bytes. Both compare the frame's size with the highest offset they
 * need before reading it, and a refusal states the actual size in its text.
 */
#include "beacon/frames.hpp"

namespace beacon {
namespace {

int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::string tooShort(std::size_t size, const std::string& why) {
  return "frame of " + std::to_string(size) + " bytes too short: " + why;
}

std::string hexByte(std::uint8_t b) {
  constexpr char digits[] = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 15]};
}

constexpr std::size_t lengthByte = 2;
constexpr std::size_t tagStart = 5;
constexpr std::size_t firstReading = 8;

}  // namespace

Bytes decodeHex(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    // The first digit is the high half: "1F" gives 1 << 4 | 15 = 31.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::expected<std::vector<Reading>, std::string> readingsOf(std::span<const std::uint8_t> frame) {
  if (frame.size() <= lengthByte) return std::unexpected(tooShort(frame.size(), "no length byte"));
  // A length byte below 5 wraps round, as the receiver's own arithmetic does.
  const std::size_t count = static_cast<std::uint8_t>(frame[lengthByte] - 5) / 2;
  // Length bytes 5 and 6 announce no reading. This returns before the size check, so a frame of
  // just three bytes is accepted as empty.
  if (count == 0) return std::vector<Reading>{};
  // With length byte 9 the count is (9 - 5) / 2 = 2, and the frame needs 8 + 2 * 2 = 12 bytes.
  // Surplus bytes are ignored.
  const std::size_t needed = firstReading + 2 * count;
  if (frame.size() < needed) {
    return std::unexpected(
        tooShort(frame.size(), "length byte " + hexByte(frame[lengthByte]) + " needs " + std::to_string(needed)));
  }
  std::vector<Reading> readings;
  readings.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    readings.push_back({frame[firstReading + 2 * i], frame[firstReading + 2 * i + 1]});
  }
  return readings;
}

std::expected<std::int64_t, std::string> tagOf(std::span<const std::uint8_t> frame) {
  if (frame.size() < firstReading) return std::unexpected(tooShort(frame.size(), "no tag number"));
  // Each byte is widened before its shift. Bytes 01 02 00 give 1 + 2 * 256 = 513.
  return std::int64_t{frame[tagStart]} | std::int64_t{frame[tagStart + 1]} << 8 |
         std::int64_t{frame[tagStart + 2]} << 16;
}

}  // namespace beacon
