// Receiver frames: hexadecimal decoding, the reading count of the length
// byte, tag numbers and frames too short for what they claim.
#include "beacon/frames.hpp"

#include <gtest/gtest.h>

namespace {

using beacon::Reading;

// Hexadecimal text written with blanks between the fields, decoded.
beacon::Bytes bytes(std::string_view spaced) {
  std::string text;
  for (char ch : spaced) {
    if (ch != ' ') text += ch;
  }
  return beacon::decodeHex(text);
}

TEST(Frames, HexDecodingStopsAtTheFirstPairThatIsNotHexadecimal) {
  const struct {
    std::string_view text;
    beacon::Bytes bytes;
  } cases[] = {
      {"", {}},
      {"00ff7F", {0x00, 0xff, 0x7f}},
      {"0aC8", {0x0a, 0xc8}},
      {"0a0", {0x0a}},     // a lone last character is no pair
      {"0aZZ0b", {0x0a}},  // what follows a bad pair is not read
      {"0a1g0b", {0x0a}},
      {"0a\r", {0x0a}},  // a line ended by "\r\n"
      {" 0a", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(beacon::decodeHex(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(Frames, ReadingCountComesFromTheLengthByte) {
  const struct {
    std::string_view frame;
    std::vector<Reading> readings;
  } cases[] = {
      {"0000 05 0000 000000", {}},
      {"0000 05", {}},              // no readings: nothing past the length byte is read
      {"0000 06 0000 000000", {}},  // (6 - 5) div 2
      {"0000 09 0000 000000 01C8 0240", {{1, 200}, {2, 64}}},
      {"0000 09 0000 000000 01C8 0240 0305", {{1, 200}, {2, 64}}},  // bytes past the readings are ignored
      {"0000 0A 0000 000000 FF00 00FF", {{255, 0}, {0, 255}}},
  };
  for (const auto& c : cases) {
    auto readings = beacon::readingsOf(bytes(c.frame));
    ASSERT_TRUE(readings) << c.frame << ": " << readings.error();
    EXPECT_EQ(*readings, c.readings) << c.frame;
  }
}

TEST(Frames, LengthBytesBelowFiveWrapRound) {
  // 3 - 5 wraps to 254, so 127 readings: 8 + 254 bytes are needed.
  beacon::Bytes frame = bytes("0000 03 0000 000000");
  EXPECT_EQ(beacon::readingsOf(frame).error(), "frame of 8 bytes too short: length byte 03 needs 262");
  for (int i = 0; i < 127; ++i) {
    frame.push_back(static_cast<std::uint8_t>(i));
    frame.push_back(static_cast<std::uint8_t>(200 - i));
  }
  auto readings = beacon::readingsOf(frame);
  ASSERT_TRUE(readings) << readings.error();
  ASSERT_EQ(readings->size(), 127u);
  EXPECT_EQ(readings->back(), (Reading{126, 74}));
  // 4 - 5 wraps to 255: 127 readings as well.
  frame[2] = 4;
  EXPECT_EQ(beacon::readingsOf(frame)->size(), 127u);
}

TEST(Frames, FramesTooShortAreRefused) {
  const struct {
    std::string_view frame;
    const char* error;
  } cases[] = {
      {"", "frame of 0 bytes too short: no length byte"},
      {"0000", "frame of 2 bytes too short: no length byte"},
      {"0000 09 0000 000000 01C8 02", "frame of 11 bytes too short: length byte 09 needs 12"},
      {"0000 09 0000 000000 01C8 02ZZ", "frame of 11 bytes too short: length byte 09 needs 12"},  // decoding stopped
      {"0000 07", "frame of 3 bytes too short: length byte 07 needs 10"},
      {"0000 C8 0000 000000", "frame of 8 bytes too short: length byte C8 needs 202"},
  };
  for (const auto& c : cases) {
    auto readings = beacon::readingsOf(bytes(c.frame));
    ASSERT_FALSE(readings) << c.frame;
    EXPECT_EQ(readings.error(), c.error);
  }
}

TEST(Frames, TagNumberIsLittleEndian) {
  EXPECT_EQ(beacon::tagOf(bytes("0000 05 0000 010203")), 197121);
  EXPECT_EQ(beacon::tagOf(bytes("0000 05 0000 FFFFFF 01C8")), 16777215);
  EXPECT_EQ(beacon::tagOf(bytes("0000 05 0000 0102")).error(), "frame of 7 bytes too short: no tag number");
}

}  // namespace
