#include "app/server.hpp"

#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>

#include "app/routes.hpp"
#include "host/console.hpp"

namespace app {
namespace {

// Each keep-alive connection holds a worker while it is open, so the pool is
// sized for many browser tabs and terminals at once.
constexpr size_t workerThreads = 128;
constexpr size_t maxHeaderBytes = 1 << 20;
constexpr time_t unlimitedSeconds = 24 * 3600;  // a time-out of 0 means none

time_t seconds(std::chrono::seconds s) { return s.count() > 0 ? static_cast<time_t>(s.count()) : unlimitedSeconds; }

void serve(httplib::Server& server, const std::string& address, int64_t port) {
  if (bindListener(server, "0.0.0.0", static_cast<int>(port)) <= 0 || !server.listen_after_bind()) {
    host::consoleLine("listen " + address + " failed (port in use, or certificate and key unreadable)");
  }
}

}  // namespace

int bindListener(httplib::Server& server, const std::string& host, int port) {
  auto listening = std::make_shared<int>(-1);
  server.set_socket_options([listening](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *listening = sock;
  });
  const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  // The library listens with a backlog of 5, fixed when it was built: bursts
  // of new connections would be dropped and retried a second later. Listening
  // again on the bound socket widens the queue.
  if (bound > 0 && *listening >= 0) ::listen(*listening, SOMAXCONN);
  return bound;
}

void configure(httplib::Server& server, const http::Router& router, const setting::Server& settings,
               bool withTimeouts) {
  server.new_task_queue = [] { return new httplib::ThreadPool(workerThreads); };  // the server owns it
  if (withTimeouts) {
    server.set_read_timeout(seconds(settings.ReadTimeout));
    server.set_write_timeout(seconds(settings.WriteTimeout));
  }
  server.set_keep_alive_max_count(1000);
  server.set_payload_max_length(size_t{1} << 30);
  server.set_tcp_nodelay(true);
  // Our router answers everything, failures included; keep the library's own
  // exception text out of responses.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.body.clear();
  });
  router.mount(server, maxHeaderBytes);
}

void run() {
  const setting::Server& s = setting::ServerSetting;
  auto router = InitRouter(stdout);
  if (!router) host::fatal(router.error());

  // (partner push schedule and discovery responder start here when configured)

  const std::string httpAddress = ":" + std::to_string(s.HttpPort);
  const std::string httpsAddress = ":" + std::to_string(s.HttpsPort);
  auto plain = std::make_unique<httplib::Server>();
  configure(*plain, **router, s, true);

  auto secure = [&] {
    auto server = std::make_unique<httplib::SSLServer>(s.CrtPath.c_str(), s.KeyPath.c_str());
    configure(*server, **router, s, false);
    return server;
  };

  if (s.Https == 1) {
    host::consoleLine("[info] start https server listening port " + httpsAddress);
    auto https = secure();
    serve(*https, httpsAddress, s.HttpsPort);
  } else if (s.Https == 2) {
    host::consoleLine("[info] start https & http  server listening port https " + httpsAddress + ", http " +
                      httpAddress);
    auto https = secure();
    std::thread tls([&] { serve(*https, httpsAddress, s.HttpsPort); });
    tls.detach();
    serve(*plain, httpAddress, s.HttpPort);
  } else {
    host::consoleLine("[info] start https server listening port " + httpAddress);
    serve(*plain, httpAddress, s.HttpPort);
  }
  // A listener that failed leaves the process running until it is stopped.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace app
