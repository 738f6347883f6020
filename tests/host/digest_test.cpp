#include "host/digest.hpp"

#include <gtest/gtest.h>

namespace {

TEST(EncodeMD5, IsTheLowerCaseHexDigestOfTheBytes) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"tmrd-demo", "061fc3067c9414eee6ef5fa160988ed6"},
      {"全混合日粮", "952fb7ed8995be0853e7905860676833"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::EncodeMD5(c.text), c.digest) << c.text;
}

}  // namespace
