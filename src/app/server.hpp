#pragma once
// The service body: the route table and the HTTP/HTTPS listeners chosen by `Https`.
#include <httplib.h>

#include <memory>

#include "host/config.hpp"
#include "http/router.hpp"

namespace app {

// Thread pool, time-outs, header limit and the router on one server.
void configure(httplib::Server& server, const http::Router& router, const setting::Server& settings,
               bool withTimeouts);

// Binds the server (port 0: any free port) with a wide accept queue; the port, or -1.
int bindListener(httplib::Server& server, const std::string& host, int port);

// Builds the table and serves until the process ends; runs as a task of its own.
void run();

}  // namespace app
