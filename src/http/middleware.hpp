#pragma once
// The global middleware every request passes, in this order: URL printer,
// context-keys logger, access logger, CORS, recovery.
#include <cstdio>
#include <string>
#include <vector>

#include "http/context.hpp"

namespace http::middleware {

// The request target, before the request is handled.
Handler urlPrinter(std::FILE* out);
// After the request: "   map[key:value ...] ".
Handler contextKeysLogger(std::FILE* out);
// After the request: date and time, status, latency, client, method and path.
Handler accessLogger(std::FILE* out);
// Cross-origin headers when an Origin is present: with "*" among `origins`
// for any origin, else only for an origin listed (echoed, with "Vary: Origin").
// Every OPTIONS request is answered 200.
Handler cors(std::vector<std::string> origins = {"*"});
// An exception in a later step is answered 500 with an empty body (when nothing was written).
Handler recovery();

}  // namespace http::middleware
