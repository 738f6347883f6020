#include "app/server.hpp"

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/admin.hpp"
#include "app/routes.hpp"
#include "core/context.hpp"
#include "files/shared_uploads.hpp"
#include "files/storage.hpp"
#include "host/console.hpp"
#include "host/discovery.hpp"
#include "partner/partner.hpp"

namespace app {
namespace {

// Each keep-alive connection holds a worker while it is open, so the pool is
// sized for many browser tabs and terminals at once.
constexpr size_t workerThreads = 128;
constexpr size_t maxHeaderBytes = 1 << 20;
constexpr time_t unlimitedSeconds = time_t{24} * 3600;  // a time-out of 0 means none

time_t seconds(std::chrono::seconds s) { return s.count() > 0 ? static_cast<time_t>(s.count()) : unlimitedSeconds; }

// Serves until the server stops; `listeners` knows it as `name` while it is open.
void serve(httplib::Server& server, const std::string& listenAddress, const std::string& address, int64_t port,
           Listeners& listeners, const std::string& name) {
  const std::string host = listenAddress.empty() ? "0.0.0.0" : listenAddress;
  const bool bound = bindListener(server, host, static_cast<int>(port)) > 0 && server.is_valid();
  listeners.opened(name, bound);
  if (!bound || !server.listen_after_bind()) {
    host::consoleLine("listen " + address + " failed (port in use, or certificate and key unreadable)");
  }
  listeners.opened(name, false);
}

// The ports this configuration opens, by their keys: plain HTTP unless Https
// is 1, HTTPS when it is 1 or 2, discovery when a service name is set. A port
// of a listener that is off is never read, whatever it holds.
std::vector<std::pair<const char*, int64_t>> portsInUse(const setting::Server& s) {
  std::vector<std::pair<const char*, int64_t>> ports;
  if (s.Https != 1) ports.emplace_back("HttpPort", s.HttpPort);
  if (s.Https == 1 || s.Https == 2) ports.emplace_back("HttpsPort", s.HttpsPort);
  if (host::discoveryServiceName(s.Mdns_servicename)) ports.emplace_back("Mdns_serviceport", s.Mdns_serviceport);
  if (s.AdminPort != 0) ports.emplace_back("AdminPort", s.AdminPort);
  return ports;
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

std::size_t uploadBodyMax(const setting::Settings& settings) {
  const int64_t largest = std::max<int64_t>({settings.app.FileMaxSize, settings.app.ImageMaxSize, 0});
  return static_cast<std::size_t>(largest) + (std::size_t{1} << 20);
}

http::BodyLimits bodyLimits(const setting::Settings& settings) {
  http::BodyLimits limits;
  limits.plain = static_cast<size_t>(std::max<int64_t>(settings.server.BodyMaxSize, 1)) << 20;
  limits.upload = uploadBodyMax(settings);
  return limits;
}

void configure(httplib::Server& server, const http::Router& router, const setting::Server& settings, bool withTimeouts,
               std::size_t uploadMax) {
  server.new_task_queue = [] { return new httplib::ThreadPool(workerThreads); };  // the server owns it
  if (withTimeouts) {
    server.set_read_timeout(seconds(settings.ReadTimeout));
    server.set_write_timeout(seconds(settings.WriteTimeout));
  }
  server.set_keep_alive_max_count(1000);
  // Each route reads its own body within its limit (http::Router); the
  // library's limit stays as a backstop at the larger of the two.
  const std::size_t bodyMax = static_cast<size_t>(std::max<int64_t>(settings.BodyMaxSize, 1)) << 20;
  server.set_payload_max_length(std::max(bodyMax, uploadMax));
  server.set_tcp_nodelay(true);
  // Our router answers everything, failures included; keep the library's own
  // exception text out of responses.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
    res.status = 500;
    res.body.clear();
  });
  router.mount(server, maxHeaderBytes);
}

// Large answers leave freed memory in the allocator's arenas; giving it back
// every few seconds keeps a long-running service near its resting size.
void trimMemory(const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any wake;
  std::unique_lock hold(m);
  // The wait answers its predicate (false) also when stopped: look at the token itself.
  while (wake.wait_for(hold, stop, std::chrono::seconds(5), [] { return false; }), !stop.stop_requested()) {
    malloc_trim(0);
  }
}

void run(core::AppContext& ctx) {
  const setting::Server& s = ctx.settings.server;
  // A port the system cannot have would be cut to 16 bits (99999 is 34463) or taken at random (0).
  for (const auto& [key, port] : portsInUse(s)) {
    if (port < 1 || port > 65535) {
      host::fatal(std::string("[server] ") + key + " = " + std::to_string(port) +
                  ": a port must lie between 1 and 65535");
    }
  }
  for (const std::string& line : setting::timeLimitWarnings(ctx.settings)) host::consoleLine("[warn] " + line);
  // Every upload would fail later, one by one: say it once, now.
  for (const std::string& folder : files::uploadFolders(ctx.settings)) {
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed) host::fatal("the upload folder " + folder + " cannot be created: " + failed.message());
  }
  auto router = InitRouter(ctx, stdout);
  if (!router) host::fatal(router.error());

  // The partner push schedule, before the listeners open; the discovery
  // responder when a service name is set.
  std::jthread pushes;
  if (s.BOVIS == "1") pushes = partner::CronBOVIS(ctx);
  host::startMdns(s.Mdns_servicename, s.Mdns_serviceport);
  std::jthread trimmer(trimMemory);
  // Temporaries of writes a killed process left in the upload folders.
  std::jthread housekeeping = files::sweepTemporariesEvery(files::uploadFolders(ctx.settings), std::chrono::hours(24));

  const std::string httpAddress = ":" + std::to_string(s.HttpPort);
  const std::string httpsAddress = ":" + std::to_string(s.HttpsPort);
  const std::string httpName = "http " + httpAddress;
  const std::string httpsName = "https " + httpsAddress;
  // Health and metrics, open before the listeners so that /ready sees them open.
  Listeners listeners;
  if (s.Https != 1) listeners.expect(httpName);
  if (s.Https == 1 || s.Https == 2) listeners.expect(httpsName);
  // Whether the instances on this database share the upload folders: checked
  // every third of [server] InstanceSeenWithin, and at each /ready.
  files::SharedUploads uploads(ctx);
  uploads.checkInEvery(std::max<std::chrono::milliseconds>(s.InstanceSeenWithin / 3, std::chrono::seconds(1)));
  std::unique_ptr<Admin> admin;
  if (s.AdminPort != 0) {
    admin = std::make_unique<Admin>(ctx, listeners, uploads);
    auto port = admin->start(s.AdminAddress, static_cast<int>(s.AdminPort));
    if (port) ctx.readiness = [&admin = *admin] { return admin.reasons(); };
    host::consoleLine(port ? "[info] admin listening on " + s.AdminAddress + ":" + std::to_string(*port) +
                                 " (/live, /ready, /metrics)"
                           : port.error() + " (port in use?)");
  }
  // Both listeners live as long as this function, which never returns: a
  // listener thread never outlives its server, also when the other fails.
  std::unique_ptr<httplib::Server> plain, https;
  auto secure = [&] {
    auto server = std::make_unique<httplib::SSLServer>(s.CrtPath.c_str(), s.KeyPath.c_str());
    configure(*server, **router, s, false, uploadBodyMax(ctx.settings));
    if (s.HstsMaxAge > 0) {
      // Browsers that reached the farm over HTTPS keep to it for this long.
      server->set_post_routing_handler(
          [value = "max-age=" + std::to_string(s.HstsMaxAge)](const httplib::Request&, httplib::Response& response) {
            response.set_header("Strict-Transport-Security", value);
          });
    }
    return server;
  };
  auto open = [&] {
    auto server = std::make_unique<httplib::Server>();
    configure(*server, **router, s, true, uploadBodyMax(ctx.settings));
    return server;
  };

  std::jthread tls;
  if (s.Https == 1) {
    host::consoleLine("[info] start https server listening port " + httpsAddress);
    https = secure();
    serve(*https, s.ListenAddress, httpsAddress, s.HttpsPort, listeners, httpsName);
  } else if (s.Https == 2) {
    host::consoleLine("[info] start https & http  server listening port https " + httpsAddress + ", http " +
                      httpAddress);
    https = secure();
    plain = open();
    tls = std::jthread([&] { serve(*https, s.ListenAddress, httpsAddress, s.HttpsPort, listeners, httpsName); });
    serve(*plain, s.ListenAddress, httpAddress, s.HttpPort, listeners, httpName);
  } else {
    host::consoleLine("[info] start https server listening port " + httpAddress);
    plain = open();
    serve(*plain, s.ListenAddress, httpAddress, s.HttpPort, listeners, httpName);
  }
  // A listener that failed leaves the process running until it is stopped.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace app
