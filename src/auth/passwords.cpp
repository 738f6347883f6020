#include "auth/passwords.hpp"

#include <sodium.h>
#include <strings.h>

#include <mutex>
#include <semaphore>
#include <stdexcept>

#include "host/digest.hpp"

namespace auth {
namespace {

static_assert(passwordOpsLimit == crypto_pwhash_OPSLIMIT_INTERACTIVE);
static_assert(passwordMemLimit == crypto_pwhash_MEMLIMIT_INTERACTIVE);

void initialiseSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  });
}

// Each hash holds its memory limit while it runs: a few at a time, the others wait.
std::counting_semaphore<concurrentPasswordHashes>& hashSlots() {
  static std::counting_semaphore<concurrentPasswordHashes> slots(concurrentPasswordHashes);
  return slots;
}

struct HashSlot {
  HashSlot() { hashSlots().acquire(); }
  ~HashSlot() { hashSlots().release(); }
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;
};

}  // namespace

bool isArgon2id(const std::string& stored) { return stored.starts_with("$argon2id$"); }

std::expected<std::string, std::string> hashPassword(const std::string& password) {
  initialiseSodium();
  char out[crypto_pwhash_STRBYTES];
  HashSlot slot;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), passwordOpsLimit, passwordMemLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::unexpected("cannot hash the password (out of memory)");
  }
  return std::string(out);
}

const std::string& referenceHash() {
  static const std::string hash = hashPassword("no one's password").value_or("");
  return hash;
}

bool passwordMatches(const std::string& password, const std::string& stored) {
  if (isArgon2id(stored)) {
    initialiseSodium();
    HashSlot slot;
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
  }
  const std::string digest = host::EncodeMD5(password);
  return stored.size() == digest.size() && strncasecmp(stored.c_str(), digest.c_str(), digest.size()) == 0;
}

}  // namespace auth
