#pragma once
// The name of one running server among several on one database: the
// machine's name, the process id and a random part, so that no two
// instances (nor two servers in one test process) ever share it.
#include <string>

namespace host {

// A new name each call: "<host>-<pid>-<16 hex digits>". Letters, digits, '-' and '.' only.
std::string newInstanceId();

// The machine's name ("localhost" when it has none).
std::string hostName();

}  // namespace host
