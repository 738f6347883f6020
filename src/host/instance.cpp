/*
 * Builds instance names from the host name, the process id and 64 random bits.
 */
#include "host/instance.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>

namespace host {

std::string hostName() {
  // The last zero byte is not offered to gethostname, so even a name that fills the rest stays
  // terminated.
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "localhost";
  std::string text(name.data());
  for (char& c : text) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!plain) c = '-';
  }
  return text;
}

std::string newInstanceId() {
  std::random_device entropy;
  // Each draw gives 32 bits; together they fill the 16 hexadecimal digits, and the buffer's 17th
  // byte holds the terminator.
  const uint64_t random = (uint64_t{entropy()} << 32) | entropy();
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(random));
  return hostName() + "-" + std::to_string(getpid()) + "-" + hex.data();
}

}  // namespace host
