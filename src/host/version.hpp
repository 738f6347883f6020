#pragma once
// The version of this build: the project's version, and the git revision of
// the source when it was built from a checkout (e.g. "1.0.0+e70f1b8-dirty").
#include <string_view>

namespace host {

std::string_view version();

}  // namespace host
