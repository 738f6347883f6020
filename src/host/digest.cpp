#include "host/digest.hpp"

#include <openssl/evp.h>

namespace host {

namespace {

// The digest of `value` by `kind` as lower-case hexadecimal digits; empty when it fails.
std::string hexDigest(const std::string& value, const EVP_MD* kind) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(value.data(), value.size(), digest, &length, kind, nullptr) != 1) return {};
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string EncodeMD5(const std::string& value) { return hexDigest(value, EVP_md5()); }

std::string EncodeSHA256(const std::string& value) { return hexDigest(value, EVP_sha256()); }

}  // namespace host
