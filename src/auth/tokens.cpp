#include "auth/tokens.hpp"

#include <algorithm>
#include <cmath>

#include <jwt.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/config.hpp"
#include "host/digest.hpp"
#include "host/json_reader.hpp"

namespace auth {
namespace {

// unique_ptr does not call its deleter on null, so a handle that was never filled in needs no
// special case.
struct JwtFree {
  void operator()(jwt_t* j) const { jwt_free(j); }
};
using Jwt = std::unique_ptr<jwt_t, JwtFree>;

// libjwt returns the encoded token as a C allocation, which must be released with free, not
// delete.
struct CharFree {
  void operator()(char* p) const { std::free(p); }
};

int64_t now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

const unsigned char* keyBytes(const std::string& key) { return reinterpret_cast<const unsigned char*>(key.data()); }

// Splits "a.b.c" (exactly three segments) and decodes the claims part without trusting it.
std::optional<nlohmann::json> unverifiedClaims(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    return std::nullopt;
  }
  std::string part = token.substr(first + 1, second - first - 1);
  for (char& c : part) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (part.size() % 4) part += '=';
  std::string decoded(part.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(part.size()));
  if (n < 0) return std::nullopt;
  decoded.resize(static_cast<size_t>(n));
  while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();  // the block padding
  auto claims = host::readJson(decoded);
  if (!claims || !claims->is_object()) return std::nullopt;
  return std::move(*claims);
}

// A numeric time claim in seconds, clamped to the 64-bit range: a claim such
// as 1e300 must not reach a float-to-integer conversion that cannot hold it.
std::optional<int64_t> timeClaim(const nlohmann::json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end() || !it->is_number()) return std::nullopt;
  // Unsigned has to be tested first, because is_number_integer is also true for unsigned values
  // and would let one above INT64_MAX turn negative.
  if (it->is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX));
  if (it->is_number_integer()) return it->get<int64_t>();
  const double seconds = it->get<double>();
  if (std::isnan(seconds)) return std::nullopt;
  // The limit lies just below 2^63, about 9.223e18, so every double that reaches the cast fits.
  if (seconds >= 9.2e18) return INT64_MAX;
  if (seconds <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(seconds);
}

}  // namespace

std::expected<std::string, std::string> GenerateToken(const std::string& username, const std::string& key) {
  if (key.empty()) return std::unexpected("JwtSecret is empty: cannot sign tokens");
  jwt_t* raw = nullptr;
  if (jwt_new(&raw) != 0) return std::unexpected("cannot create a token");
  Jwt jwt(raw);
  if (jwt_add_grant(jwt.get(), "username", username.c_str()) != 0 ||
      jwt_add_grant_int(jwt.get(), "exp", static_cast<long>(now() + tokenLifetimeSeconds)) != 0 ||
      jwt_add_grant(jwt.get(), "iss", tokenIssuer) != 0 ||
      jwt_set_alg(jwt.get(), JWT_ALG_HS256, keyBytes(key), static_cast<int>(key.size())) != 0) {
    return std::unexpected(std::string("cannot sign the token: ") + std::strerror(errno));
  }
  std::unique_ptr<char, CharFree> text(jwt_encode_str(jwt.get()));
  if (!text) return std::unexpected(std::string("cannot sign the token: ") + std::strerror(errno));
  return std::string(text.get());
}

std::expected<Claims, TokenError> ParseToken(const std::string& token, const std::string& key) {
  TokenError error;
  auto claims = unverifiedClaims(token);
  if (!claims) {
    error.malformed = true;
    error.message = "token contains an invalid number of segments";
    return std::unexpected(error);
  }
  jwt_t* raw = nullptr;
  const bool verified = !key.empty() &&
                        jwt_decode(&raw, token.c_str(), keyBytes(key), static_cast<int>(key.size())) == 0 && raw &&
                        jwt_get_alg(raw) == JWT_ALG_HS256;
  Jwt jwt(raw);
  if (!verified) {
    // Nothing of an unverified token is read further.
    error.signatureInvalid = true;
    error.message = "signature is invalid";
    return std::unexpected(error);
  }
  const int64_t t = now();
  if (auto exp = timeClaim(*claims, "exp"); exp && *exp != 0 && t > *exp) {
    error.expired = true;
    if (error.message.empty()) error.message = "token is expired";
  }
  auto future = [&](const char* name) {
    auto v = timeClaim(*claims, name);
    return v && t < *v;
  };
  if (future("nbf") || future("iat")) {
    error.notValidYet = true;
    if (error.message.empty()) error.message = "token is not valid yet";
  }
  if (error.expired || error.notValidYet) return std::unexpected(error);

  Claims result;
  for (const auto& [name, value] : claims->items())
    result[name] = value.is_string() ? value.get<std::string>() : value.dump();
  return result;
}

// A missing claim and an empty one both give an empty string.
std::string GetIdFromClaims(const std::string& key, const Claims& claims) {
  auto it = claims.find(key);
  return it == claims.end() ? std::string() : it->second;
}

std::string tokenDigest(const std::string& token) { return host::EncodeSHA256(token); }

}  // namespace auth
