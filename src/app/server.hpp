#pragma once
// The service body: the route table and the HTTP/HTTPS listeners chosen by `Https`.
#include <httplib.h>

#include <memory>

#include "core/context.hpp"
#include "host/config.hpp"
#include "http/router.hpp"

namespace app {

// Thread pool, time-outs, header limit and the router on one server. The
// router holds each route's body to its limit; `uploadMax` is the largest.
void configure(httplib::Server& server, const http::Router& router, const setting::Server& settings, bool withTimeouts,
               std::size_t uploadMax = 0);

// The largest multipart body: the larger of [app] FileMaxSize and ImageMaxSize, and 1 MiB for the form around it.
std::size_t uploadBodyMax(const setting::Settings& settings);

// The routes' body limits: [server] BodyMaxSize MiB, and uploadBodyMax for the upload routes.
http::BodyLimits bodyLimits(const setting::Settings& settings);

// Binds the server (port 0: any free port) with a wide accept queue; the port, or -1.
int bindListener(httplib::Server& server, const std::string& host, int port);

// Builds the table over `ctx` and serves until the process ends; runs as a task of its own.
void run(core::AppContext& ctx);

}  // namespace app
