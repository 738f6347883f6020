/*
 * Exercises password hashing and checking through the public functions alone: new hashes are made
 * twice and matched back, then a table runs stored values of both kinds, MD5 digests and Argon2id
 * strings, against passwords that should or should not match.
 */
#include <gtest/gtest.h>

#include "auth/passwords.hpp"
#include "host/digest.hpp"

namespace {

TEST(Passwords, NewPasswordsAreArgon2idStringsOfTheirOwn) {
  auto first = auth::hashPassword("secret"), second = auth::hashPassword("secret");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << *first;
  EXPECT_EQ(first->size(), auth::argon2idLength);
  EXPECT_NE(*first, *second);  // a salt each
  EXPECT_TRUE(auth::isArgon2id(*first));
  EXPECT_TRUE(auth::passwordMatches("secret", *first));
  EXPECT_FALSE(auth::passwordMatches("Secret", *first));
  EXPECT_FALSE(auth::passwordMatches("secret", auth::referenceHash()));
}

TEST(Passwords, StoredDigestsAreStillAccepted) {
  const std::string digest = host::EncodeMD5("secret");
  // The 50-character cut keeps the 31-character parameter prefix and 19 more, so the last row
  // starts like a whole Argon2id string yet must match nothing.
  const struct {
    const char* name;
    std::string password, stored;
    bool matches;
  } cases[] = {
      {"lower-case digest", "secret", digest, true},
      {"upper-case digest", "secret", "5EF50BDFAEBA5BE9DABDC9804099A663", true},
      {"wrong password", "Secret", digest, false},
      {"empty password, empty column", "", "", false},
      {"cut Argon2id string", "secret", auth::hashPassword("secret").value_or("").substr(0, 50), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(auth::passwordMatches(c.password, c.stored), c.matches);
  }
}

}  // namespace
