/*
 * Checks token issuing and parsing against a second implementation built here on OpenSSL and the
 * JSON library. Tokens from the server are split, decoded and their signature recomputed; tokens
 * signed here go the other way, through the server's parser. The table test builds its tampered
 * tokens from the segments of one good token and compares the refusal flags one by one. The
 * helpers share no state and work on plain strings.
 */
#include "auth/tokens.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace {

using nlohmann::json;

int64_t now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string base64url(const std::string& bytes) {
  // The encoder writes four characters for every started group of three bytes, then a terminating
  // NUL, hence the extra one. A 32-byte MAC needs 4 * 11 + 1 = 45; the returned length, 44, leaves
  // out the NUL, and dropping the single "=" gives 43.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string unbase64url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // The outer remainder turns 4 into 0 for text that is already a multiple of four; 43 characters
  // get one "=".
  const size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  // The decoder counts padding as zero bytes: 44 characters yield 33, and taking off the one "="
  // leaves the 32 real bytes.
  out.resize(static_cast<size_t>(std::max(n, 0)) - padding);
  return out;
}

std::string hs256(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &length);
  return std::string(reinterpret_cast<const char*>(mac), length);
}

// A compact token made here, without the server's library.
std::string sign(const json& claims, const std::string& key, const json& header = {{"alg", "HS256"}, {"typ", "JWT"}}) {
  // The MAC covers the encoded text, not the JSON, so the key order and spacing that dump() picks
  // cannot affect whether the signature verifies.
  const std::string signingInput = base64url(header.dump()) + "." + base64url(claims.dump());
  return signingInput + "." + base64url(hs256(key, signingInput));
}

std::vector<std::string> segments(const std::string& token) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty segments are kept: "a.b." gives "a", "b" and "", and an empty token gives one empty
  // segment.
  for (size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(token.substr(start, dot - start));
  }
  parts.push_back(token.substr(start));
  return parts;
}

// Another base64url character at `index` of segment `segment`.
std::string changeCharacter(const std::string& token, size_t segment, size_t index) {
  auto parts = segments(token);
  char& c = parts.at(segment).at(index);
  // The replacement differs from whatever stood there. In a 43-character signature the last
  // character carries two unused bits, so a change there might leave the bytes alike; the first
  // character has none.
  c = c == 'A' ? 'B' : 'A';
  return parts[0] + "." + parts[1] + "." + parts[2];
}

TEST(GenerateToken, IsAStandardHs256TokenWithTheUsersClaims) {
  const std::string key = "k3y-of-the-farm";
  for (const std::string username : {"alice", "", "饲养员"}) {
    SCOPED_TRACE(username);
    // The clock is read on both sides of the call, because the second of issue is not known
    // exactly; exp must lie 43200 seconds, 12 hours, after a moment between them, with one second
    // of slack at the top.
    const int64_t before = now();
    auto token = auth::GenerateToken(username, key);
    const int64_t after = now();
    ASSERT_TRUE(token) << token.error();

    auto parts = segments(*token);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(json::parse(unbase64url(parts[0])), json({{"alg", "HS256"}, {"typ", "JWT"}}));
    const json claims = json::parse(unbase64url(parts[1]));
    // Comparing the whole set of names also fails on an unexpected extra claim, not just on a
    // missing one.
    std::set<std::string> names;
    for (const auto& [name, value] : claims.items()) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"username", "exp", "iss"}));
    EXPECT_EQ(claims["username"], username);
    EXPECT_EQ(claims["iss"], auth::tokenIssuer);
    // The JSON library would convert a fractional number to int64_t without complaint, so the type
    // is checked before the value.
    ASSERT_TRUE(claims["exp"].is_number_integer());
    EXPECT_GE(claims["exp"].get<int64_t>(), before + 43200);
    EXPECT_LE(claims["exp"].get<int64_t>(), after + 43200 + 1);
    EXPECT_EQ(parts[2], base64url(hs256(key, parts[0] + "." + parts[1])));

    auto parsed = auth::ParseToken(*token, key);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(auth::GetIdFromClaims("username", *parsed), username);
    // A claim that is absent reads as an empty string, the same result as the empty username in
    // this loop.
    EXPECT_EQ(auth::GetIdFromClaims("role", *parsed), "");
  }
}

TEST(GenerateToken, RefusesAnEmptyKey) { EXPECT_FALSE(auth::GenerateToken("alice", "")); }

TEST(ParseToken, AcceptsOnlyValidTokensAndSaysWhy) {
  const std::string key = "k3y-of-the-farm";
  // Offsets of 600 seconds keep the time claims well away from the moment of parsing, so a slow
  // run does not change a row's outcome.
  const int64_t t = now();
  const json valid = {{"username", "alice"}, {"exp", t + 600}, {"iss", "tmrd"}};
  const json expired = {{"username", "alice"}, {"exp", t - 600}, {"iss", "tmrd"}};
  json forged = valid;
  forged["username"] = "alicf";
  const std::string good = sign(valid, key);
  const auto goodParts = segments(good);

  // Flags default to false, so a row names just those it expects and the rest are checked to be
  // unset.
  struct Flags {
    bool malformed = false, signatureInvalid = false, expired = false, notValidYet = false;
  };
  // The rows fix the order of checks. Unreadable claims are malformed even though their signature
  // does not fit either; a bad signature hides expiry; once the signature holds, the time checks
  // both run, so one token can be expired and not valid yet.
  const struct {
    const char* name;
    std::string token;
    std::string key;
    std::optional<Flags> refused;
  } cases[] = {
      {"signed elsewhere with the same key", good, key, std::nullopt},
      {"expired, correct signature", sign(expired, key), key, Flags{.expired = true}},
      {"a changed character in the signature", changeCharacter(good, 2, 0), key, Flags{.signatureInvalid = true}},
      {"a changed character in the claims", goodParts[0] + "." + segments(sign(forged, key))[1] + "." + goodParts[2],
       key, Flags{.signatureInvalid = true}},
      {"another key", sign(valid, "other-key"), key, Flags{.signatureInvalid = true}},
      {"empty key on both sides", sign(valid, ""), "", Flags{.signatureInvalid = true}},
      {"alg none, no signature", base64url(R"({"alg":"none","typ":"JWT"})") + "." + goodParts[1] + ".", key,
       Flags{.signatureInvalid = true}},
      {"nbf in the future", sign({{"username", "alice"}, {"nbf", t + 600}}, key), key, Flags{.notValidYet = true}},
      {"iat in the future", sign({{"username", "alice"}, {"iat", t + 600}}, key), key, Flags{.notValidYet = true}},
      // Nothing of an unverified token is read: not even whether it expired.
      {"expired with a bad signature", sign(expired, "other-key"), key, Flags{.signatureInvalid = true}},
      {"exp beyond every integer, bad signature", sign({{"username", "alice"}, {"exp", 1e300}}, "other-key"), key,
       Flags{.signatureInvalid = true}},
      {"exp beyond every integer", sign({{"username", "alice"}, {"exp", 1e300}}, key), key, std::nullopt},
      {"exp far in the past", sign({{"username", "alice"}, {"exp", -1e300}}, key), key, Flags{.expired = true}},
      {"expired and not valid yet", sign({{"exp", t - 600}, {"nbf", t + 600}}, key), key,
       Flags{.expired = true, .notValidYet = true}},
      {"empty", "", key, Flags{.malformed = true}},
      {"garbage", "not a token", key, Flags{.malformed = true}},
      {"two segments", goodParts[0] + "." + goodParts[1], key, Flags{.malformed = true}},
      {"four segments", good + "." + goodParts[2], key, Flags{.malformed = true}},
      {"claims not JSON", goodParts[0] + "." + base64url("{username") + "." + goodParts[2], key,
       Flags{.malformed = true}},
      {"claims past the JSON reader's depth, correctly signed",
       sign({{"username", "alice"},
             {"exp", t + 600},
             {"pad", json::parse(std::string(600, '[') + std::string(600, ']'))}},
            key),
       key, Flags{.malformed = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = auth::ParseToken(c.token, c.key);
    // No flags means the token must be accepted, and such rows have to carry the username alice.
    if (!c.refused) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(auth::GetIdFromClaims("username", *parsed), "alice");
      continue;
    }
    // Stops the whole test, later rows included, since an accepted token has no error to read.
    ASSERT_FALSE(parsed);
    const auth::TokenError& error = parsed.error();
    const Flags& want = *c.refused;
    EXPECT_EQ(error.malformed, want.malformed);
    EXPECT_EQ(error.signatureInvalid, want.signatureInvalid);
    EXPECT_EQ(error.expired, want.expired);
    EXPECT_EQ(error.notValidYet, want.notValidYet);
    // Expiry has to be the sole reason: a token that is also not valid yet gives false here.
    EXPECT_EQ(error.onlyExpired(), want.expired && !want.malformed && !want.signatureInvalid && !want.notValidYet);
    EXPECT_FALSE(error.message.empty());
  }
}

}  // namespace
