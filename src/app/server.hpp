#pragma once
// The service body: the route table and the HTTP/HTTPS listeners chosen by `Https`.
#include <httplib.h>

#include <memory>

#include "core/context.hpp"
#include "host/config.hpp"
#include "http/router.hpp"

namespace app {

// Thread pool, time-outs, header limit and the router on one server.
// Request bodies above [server] BodyMaxSize MiB are answered 413 while being
// read; multipart forms (uploads) may reach `uploadMax` bytes instead, when larger.
void configure(httplib::Server& server, const http::Router& router, const setting::Server& settings, bool withTimeouts,
               std::size_t uploadMax = 0);

// The largest multipart body: the larger of [app] FileMaxSize and ImageMaxSize, and 1 MiB for the form around it.
std::size_t uploadBodyMax(const setting::Settings& settings);

// Binds the server (port 0: any free port) with a wide accept queue; the port, or -1.
int bindListener(httplib::Server& server, const std::string& host, int port);

// Builds the table over `ctx` and serves until the process ends; runs as a task of its own.
void run(core::AppContext& ctx);

}  // namespace app
