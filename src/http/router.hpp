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

struct RouteInfo {
  std::string method;
  std::string path;
  std::string name;  // the handler's name, for the start-up listing and the API document
};

class Router {
 public:
  class Group {
   public:
    Group& handle(const std::string& method, const std::string& path, const std::string& name, Handler handler);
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

  Router();

  // Global middleware, run in the order added, for every request.
  void use(Handler step);
  Group group(const std::string& prefix, std::vector<Handler> middleware = {});
  Group& root() { return root_; }

  const std::vector<RouteInfo>& routes() const { return infos_; }

  // The entry point for every request of the HTTP library.
  void dispatch(const httplib::Request& request, httplib::Response& response) const;

  // Mounts dispatch() on a server for every method it knows. Requests whose
  // header block exceeds maxHeaderBytes are refused with 431.
  void mount(httplib::Server& server, std::size_t maxHeaderBytes = 1 << 20) const;

 private:
  struct Route {
    std::vector<std::string> segments;  // "name", ":param" or "*rest"
    bool hasWildcards = false;
    std::vector<Handler> chain;  // group middleware + handler
  };
  struct Match {
    const Route* route = nullptr;
    std::map<std::string, std::string> params;
  };

  void add(const std::string& method, const std::string& path, const std::string& name,
           const std::vector<Handler>& middleware, Handler handler);
  bool find(const std::string& method, const std::string& path, Match* match) const;

  std::vector<Handler> global_;
  Group root_;
  std::vector<RouteInfo> infos_;
  // Per method: exact paths by hash, wildcard routes in registration order.
  std::unordered_map<std::string, std::unordered_map<std::string, std::shared_ptr<Route>>> exact_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Route>>> wildcard_;
};

}  // namespace http
