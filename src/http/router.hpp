#pragma once
// Our route table over cpp-httplib: exact, case-sensitive paths with ":name"
// and "*any" segments, groups with their own middleware, global middleware
// that also runs for unmatched requests, and trailing-slash redirects.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/context.hpp"

namespace http {

// Which body limit a route holds its requests to.
enum class BodySize { Plain, Upload };

struct BodyLimits {
  std::size_t plain = std::size_t{16} << 20;   // every route's body, JSON or form
  std::size_t upload = std::size_t{16} << 20;  // a multipart form with a file
  // A body left unread by its answer (a refused token, an unknown path) is
  // read and dropped up to this many bytes, then the connection is closed.
  std::size_t discard = std::size_t{1} << 20;
};

struct RouteInfo {
  std::string method;
  std::string path;
  std::string name;  // the handler's name, for the start-up listing and the API document
};

class Router {
 public:
  class Group {
   public:
    Group& handle(const std::string& method, const std::string& path, const std::string& name, Handler handler,
                  BodySize size = BodySize::Plain);
    Group& GET(const std::string& path, const std::string& name, Handler handler) {
      return handle("GET", path, name, std::move(handler));
    }
    Group& POST(const std::string& path, const std::string& name, Handler handler) {
      return handle("POST", path, name, std::move(handler));
    }

   private:
    friend class Router;
    Group(Router& router, std::string prefix, std::vector<Handler> middleware)
        : router_(&router), prefix_(std::move(prefix)), middleware_(std::move(middleware)) {}
    Router* router_;
    std::string prefix_;
    std::vector<Handler> middleware_;
  };

  explicit Router(BodyLimits limits = {});

  // Global middleware, run in the order added, for every request.
  void use(Handler step);
  Group group(const std::string& prefix, std::vector<Handler> middleware = {});
  Group& root() { return root_; }

  const std::vector<RouteInfo>& routes() const { return infos_; }

  // The entry point for every request of the HTTP library. A route's body is
  // read through `reader` (none for GET, HEAD and OPTIONS) only once the
  // route is known and its group's steps (the token check) let it through.
  void dispatch(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* reader = nullptr) const;

  // Mounts dispatch() on a server for every method it knows. Requests whose
  // header block exceeds maxHeaderBytes are refused with 431.
  void mount(httplib::Server& server, std::size_t maxHeaderBytes = 1 << 20) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;                // the path as registered, ":param" and "*rest" included
    std::vector<std::string> segments;  // "name", ":param" or "*rest"
    bool hasWildcards = false;
    std::vector<Handler> chain;  // group middleware, body reader, handler
  };
  struct Match {
    const Route* route = nullptr;
    std::map<std::string, std::string> params;
  };

  void add(const std::string& method, const std::string& path, const std::string& name,
           const std::vector<Handler>& middleware, Handler handler, BodySize size);
  bool find(const std::string& method, const std::string& path, Match* match) const;

  BodyLimits limits_;
  std::vector<Handler> global_;
  Group root_;
  std::vector<RouteInfo> infos_;
  // Per method: exact paths by hash, wildcard routes in registration order.
  std::unordered_map<std::string, std::unordered_map<std::string, std::shared_ptr<Route>>> exact_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Route>>> wildcard_;
};

}  // namespace http
