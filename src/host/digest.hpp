#pragma once
// Digests: the MD5 of password checks and of stored file names.
#include <string>

namespace host {

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits.
std::string EncodeMD5(const std::string& value);
// The SHA-256 digest as 64 lower-case hexadecimal digits (a revoked token is kept by it).
std::string EncodeSHA256(const std::string& value);

}  // namespace host
