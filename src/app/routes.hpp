#pragma once
// The route table: every path of the system, its middleware and its handler.
#include <cstdio>
#include <expected>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "http/router.hpp"

namespace app {

// Builds the table; fails (with the message naming the valid modes) on an unknown RunMode.
// The loggers write to `out`, which is standard output outside tests.
// Every handler reaches the database and settings through `ctx`, which must outlive the router.
std::expected<std::unique_ptr<http::Router>, std::string> InitRouter(core::AppContext& ctx, std::FILE* out = stdout);

}  // namespace app
