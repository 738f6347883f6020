#include "host/version.hpp"

#include "tmrd_version.h"  // generated into the build directory

namespace host {

std::string_view version() { return TMRD_VERSION; }

}  // namespace host
