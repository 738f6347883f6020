#pragma once
// Access tokens: HS256 JSON Web Tokens with the claims "username", "exp"
// (12 hours after issue) and "iss", signed with JwtSecret.
#include <chrono>
#include <expected>
#include <map>
#include <string>

namespace auth {

constexpr int64_t tokenLifetimeSeconds = 43200;
constexpr const char* tokenIssuer = "tmrd";

// The claims of a valid token, each as JSON text (strings without quotes).
using Claims = std::map<std::string, std::string>;

// Why a token was refused; several flags may be set.
struct TokenError {
  bool malformed = false;
  bool signatureInvalid = false;
  bool expired = false;
  bool notValidYet = false;  // "nbf" or "iat" in the future
  std::string message;
  bool onlyExpired() const { return expired && !malformed && !signatureInvalid && !notValidYet; }
};

// Signs with `key`; the key of the running server is JwtSecret.
std::expected<std::string, std::string> GenerateToken(const std::string& username, const std::string& key);

std::expected<Claims, TokenError> ParseToken(const std::string& token, const std::string& key);

// The text form of the claim `key`; empty when there is none.
std::string GetIdFromClaims(const std::string& key, const Claims& claims);

// The SHA-256 of the token as 64 lower-case hexadecimal digits: the key of a revoked token.
std::string tokenDigest(const std::string& token);

}  // namespace auth
