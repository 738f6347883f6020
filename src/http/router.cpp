#include "http/router.hpp"

#include <chrono>
#include <string_view>

#include "host/metrics.hpp"

namespace http {
namespace {

// A trailing slash gives an empty last segment, which keeps "/a" and "/a/" distinct as patterns.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 1;  // paths begin with "/"
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    segments.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// Matches "/a/:b/*c" style segments against a request path (which begins with "/").
bool matchSegments(const std::vector<std::string>& pattern, std::string_view path,
                   std::map<std::string, std::string>* params) {
  size_t pos = 1;  // start of the current segment in path
  for (const std::string& seg : pattern) {
    if (!seg.empty() && seg[0] == '*') {
      if (pos - 1 >= path.size()) return false;  // "/a" does not match "/a/*rest"
      (*params)[seg.substr(1)] = std::string(path.substr(pos - 1));
      return true;
    }
    if (pos > path.size()) return false;
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(pos, end - pos);
    if (!seg.empty() && seg[0] == ':') {
      if (piece.empty()) return false;
      (*params)[seg.substr(1)] = std::string(piece);
    } else if (piece != seg) {
      return false;
    }
    pos = end + 1;
  }
  // For "/a/:b", the path "/a/7" has 4 characters and ends with pos 5, a match; "/a/7/" also ends
  // with pos 5 but would need 6.
  return pos == path.size() + 1;  // the whole path is used
}

// The step before a route's handler: the body, read within the route's
// limit. Anything past it is refused before it is held.
Handler bodyReader(std::size_t limit, std::size_t allowance) {
  return [limit, allowance](Context& c) {
    switch (c.readBody(limit, allowance)) {
      case BodyRead::Whole: return;
      case BodyRead::TooLarge:
        metrics::bodyRefused("too_large");
        c.text(413, "413 Payload Too Large");
        break;
      case BodyRead::Broken:
        metrics::bodyRefused("unreadable");
        c.text(400, "400 Bad Request: the body could not be read");
        break;
    }
    c.abort();
  };
}

// The library keeps a connection open after every answer. A connection
// whose request body was left unread cannot carry another request, and the
// only way an answer closes it is a body writer that reports failure once
// it has written everything.
void closeAfterAnswer(httplib::Response& response) {
  response.set_header("Connection", "close");
  if (response.content_provider_) return;  // a streamed answer: its body was read
  std::string type = response.get_header_value("Content-Type");
  if (type.empty()) type = "text/plain";
  auto body = std::make_shared<std::string>(std::move(response.body));
  response.body.clear();
  if (body->empty()) {
    response.set_header("Content-Length", "0");
    response.set_content_provider(type, [](std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  response.set_content_provider(body->size(), type,
                                [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  sink.write(body->data() + offset, length);
                                  return false;  // all written: the connection closes
                                });
}

}  // namespace

Router::Group& Router::Group::handle(const std::string& method, const std::string& path, const std::string& name,
                                     Handler handler, BodySize size) {
  std::string full = prefix_ + path;
  if (full.empty()) full.push_back('/');
  router_->add(method, full, name, middleware_, std::move(handler), size);
  return *this;
}

Router::Router(BodyLimits limits) : limits_(limits), root_(*this, "", {}) {}

void Router::use(Handler step) { global_.push_back(std::move(step)); }

Router::Group Router::group(const std::string& prefix, std::vector<Handler> middleware) {
  return Group(*this, prefix, std::move(middleware));
}

void Router::add(const std::string& method, const std::string& path, const std::string& name,
                 const std::vector<Handler>& middleware, Handler handler, BodySize size) {
  auto route = std::make_shared<Route>();
  route->method = method;
  route->pattern = path;
  route->segments = splitPath(path);
  for (const auto& seg : route->segments) {
    if (!seg.empty() && (seg[0] == ':' || seg[0] == '*')) route->hasWildcards = true;
  }
  route->chain = middleware;
  route->chain.push_back(bodyReader(size == BodySize::Upload ? limits_.upload : limits_.plain, limits_.discard));
  route->chain.push_back(std::move(handler));
  if (route->hasWildcards)
    wildcard_[method].push_back(route);
  else
    exact_[method][path] = route;
  infos_.push_back({method, path, name});
}

bool Router::find(const std::string& method, const std::string& path, Match* match) const {
  if (auto byMethod = exact_.find(method); byMethod != exact_.end()) {
    if (auto it = byMethod->second.find(path); it != byMethod->second.end()) {
      match->route = it->second.get();
      return true;
    }
  }
  if (auto byMethod = wildcard_.find(method); byMethod != wildcard_.end()) {
    for (const auto& route : byMethod->second) {
      // Fresh for each route, as a failed match may leave captures behind.
      std::map<std::string, std::string> params;
      if (matchSegments(route->segments, path, &params)) {
        match->route = route.get();
        match->params = std::move(params);
        return true;
      }
    }
  }
  return false;
}

void Router::dispatch(const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader* reader) const {
  const auto started = std::chrono::steady_clock::now();
  const std::string& path = request.path;
  Match match;
  if (!find(request.method, path, &match) && path != "/" && !path.empty()) {
    // A path that differs from a route only by its trailing "/" is redirected.
    std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
    Match redirected;
    if (find(request.method, other, &redirected)) {
      std::string target = request.target;
      const auto query = target.find('?');
      std::string rawPath = target.substr(0, query);
      rawPath = rawPath.back() == '/' ? rawPath.substr(0, rawPath.size() - 1) : rawPath + "/";
      if (query != std::string::npos) rawPath += target.substr(query);
      Context c(request, response);
      c.setBodyReader(reader);
      c.redirect(request.method == "GET" ? 301 : 307, rawPath);
      if (c.bodyLeftUnread() && !c.discardBody(limits_.discard)) closeAfterAnswer(response);
      metrics::requestServed(request.method, "", response.status, std::chrono::steady_clock::now() - started);
      return;
    }
  }

  Context c(request, response);
  c.setBodyReader(reader);
  std::vector<const Handler*> chain;
  chain.reserve(global_.size() + (match.route ? match.route->chain.size() : 0));
  for (const Handler& step : global_) chain.push_back(&step);
  if (match.route) {
    c.params = std::move(match.params);
    for (const Handler& step : match.route->chain) chain.push_back(&step);
  } else {
    response.status = 404;  // what the loggers see unless a step answers
  }
  c.run(std::move(chain));
  if (!match.route && !c.written()) c.text(404, "404 page not found");
  if (response.status == -1) response.status = 200;
  if (c.bodyLeftUnread() && !c.discardBody(limits_.discard)) closeAfterAnswer(response);
  metrics::requestServed(request.method, match.route ? std::string_view(match.route->pattern) : std::string_view(),
                         response.status, std::chrono::steady_clock::now() - started);
}

void Router::mount(httplib::Server& server, std::size_t maxHeaderBytes) const {
  auto entry = [this, maxHeaderBytes](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader* reader) {
    std::size_t bytes = request.method.size() + request.target.size() + request.version.size() + 4;
    for (const auto& [name, value] : request.headers) bytes += name.size() + value.size() + 4;
    if (bytes > maxHeaderBytes) {
      metrics::bodyRefused("headers_too_large");
      response.status = 431;
      response.set_content("431 Request Header Fields Too Large", "text/plain; charset=utf-8");
      closeAfterAnswer(response);
      return;
    }
    dispatch(request, response, reader);
  };
  auto withoutBody = [entry](const httplib::Request& request, httplib::Response& response) {
    entry(request, response, nullptr);
  };
  // Methods with a body get the library's body reader instead of a body it
  // has read: the route decides how much of it to take.
  auto withBody = [entry](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) { entry(request, response, &reader); };
  server.Get(".*", withoutBody);  // HEAD is served by the GET handler
  server.Options(".*", withoutBody);
  server.Post(".*", withBody);
  server.Put(".*", withBody);
  server.Delete(".*", withBody);
  server.Patch(".*", withBody);
}

}  // namespace http
