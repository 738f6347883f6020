#include "http/middleware.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "host/console.hpp"

namespace http::middleware {
namespace {

// One fwrite per line keeps the lines of concurrent requests apart, as stdio locks the stream
// during a call.
void writeLine(std::FILE* out, const std::string& line) { std::fwrite(line.data(), 1, line.size(), out); }

std::string queryOf(const std::string& target) {
  const auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

}  // namespace

Handler urlPrinter(std::FILE* out) {
  return [out](Context& c) {
    std::string line = host::printable(c.request.path);
    if (std::string query = queryOf(c.request.target); !query.empty()) line += "?" + host::printable(query);
    line += '\n';
    writeLine(out, line);
    c.next();
  };
}

Handler contextKeysLogger(std::FILE* out) {
  return [out](Context& c) {
    c.next();
    writeLine(out, "   " + host::printable(formatKeys(c.keys)) + " \n");
  };
}

Handler accessLogger(std::FILE* out) {
  return [out](Context& c) {
    const auto started = std::chrono::steady_clock::now();
    c.next();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const std::string stamp = host::localTimeText("%Y/%m/%d - %H:%M:%S");
    char line[256];
    std::snprintf(line, sizeof line, "[tmrd] %s | %3d | %10.3fms | %15s | %-7s ", stamp.c_str(), c.response.status, ms,
                  c.request.remote_addr.c_str(), c.request.method.c_str());
    writeLine(out, std::string(line) + "\"" + host::printable(c.request.path) + "\"\n");
  };
}

Handler cors(std::vector<std::string> origins) {
  const bool anyOrigin = std::ranges::find(origins, "*") != origins.end();
  return [anyOrigin, origins = std::move(origins)](Context& c) {
    const std::string origin = c.request.get_header_value("Origin");
    const bool allowed = anyOrigin || std::ranges::find(origins, origin) != origins.end();
    if (!origin.empty() && allowed) {
      auto& r = c.response;
      if (anyOrigin) {
        r.set_header("Access-Control-Allow-Origin", "*");
      } else {
        r.set_header("Access-Control-Allow-Origin", origin);
        r.set_header("Vary", "Origin");
      }
      r.set_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE, UPDATE");
      r.set_header("Access-Control-Allow-Headers",
                   "Authorization, Content-Length, X-CSRF-Token, id,  Token, name, optname, thumbnail, session, "
                   "X_Requested_With, Accept, Origin, Host, Connection, Accept-Encoding, Accept-Language,DNT, "
                   "X-CustomHeader, Keep-Alive, User-Agent, X-Requested-With, If-Modified-Since, Cache-Control, "
                   "Content-Type, Pragma");
      r.set_header("Access-Control-Expose-Headers",
                   "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Cache-Control, "
                   "Content-Language, Content-Type, Expires, Last-Modified, Pragma, FooBar");
      r.set_header("Access-Control-Max-Age", "172800");
      r.set_header("Access-Control-Allow-Credentials", "false");
      c.set("content-type", "application/json");
    }
    if (c.request.method == "OPTIONS") c.json(200, "Options Request!");
    c.next();
  };
}

Handler recovery() {
  return [](Context& c) {
    try {
      c.next();
      return;
    } catch (const std::exception& failure) {
      host::consoleLine(std::string("[Recovery] panic recovered: ") + failure.what() + " (" + c.request.method + " " +
                        c.request.path + ")");
    } catch (...) {
      host::consoleLine("[Recovery] panic recovered: unknown exception (" + c.request.method + " " + c.request.path +
                        ")");
    }
    c.abort();
    if (!c.written()) {
      c.response.body.clear();
      c.status(500);
    }
  };
}

}  // namespace http::middleware
