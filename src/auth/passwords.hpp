#pragma once
// Stored passwords: Argon2id strings (libsodium's crypto_pwhash_str), and the
// lower-case hexadecimal MD5 digests of older rows, which are still accepted.
#include <cstddef>
#include <expected>
#include <string>

namespace auth {

// The cost of one hash: libsodium's "interactive" limits, 2 passes over
// 64 MiB, about 0.1 s on a farm PC. Hashing runs for a few logins at a time
// at most, so a burst of logins cannot take more than a few times 64 MiB.
constexpr unsigned long long passwordOpsLimit = 2;               // crypto_pwhash_OPSLIMIT_INTERACTIVE
constexpr std::size_t passwordMemLimit = std::size_t{64} << 20;  // crypto_pwhash_MEMLIMIT_INTERACTIVE
constexpr int concurrentPasswordHashes = 4;

// The length of the strings hashPassword makes with these limits.
constexpr std::size_t argon2idLength = 97;

// True for a stored Argon2id string (else it is taken for an MD5 digest).
bool isArgon2id(const std::string& stored);

// A new Argon2id string for the password, with a salt of its own.
std::expected<std::string, std::string> hashPassword(const std::string& password);

// An Argon2id string of no one's password, made once: checking a password
// against it costs what checking a user's does.
const std::string& referenceHash();

// Whether the password is the one stored, in either form; an MD5 digest is
// compared without regard to case, as the column's collation compared it.
bool passwordMatches(const std::string& password, const std::string& stored);

}  // namespace auth
