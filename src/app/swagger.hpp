#pragma once
// The API browser under /swagger/ with its API document, both built into the executable.
#include <string_view>

#include "http/context.hpp"

namespace app {

std::string_view swaggerDocument();

// GET /swagger/*any
void SwaggerHandler(http::Context& c);

}  // namespace app
