#pragma once
// Requests to services outside the farm (the partner platform, the WeChat
// API) over libcurl. Every request has a connect and a total time limit, so
// a slow or silent peer can never hold a request or a push run for long.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace partner {

struct Reply {
  long status = 0;  // the HTTP status
  std::string body;
};

struct Limits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds total{30000};
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// A client for a series of requests: it keeps its connection to a peer open
// from one request to the next. The error is the transport's own text
// ("Couldn't connect to server", "Operation timed out after ..."). Redirects
// are not followed; only http and https are spoken.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::expected<Reply, std::string> get(const std::string& url, const Limits& limits = {});
  std::expected<Reply, std::string> postJson(const std::string& url, std::string_view body, const Limits& limits = {});
  // A multipart/form-data body with one text field per entry, under a random boundary.
  std::expected<Reply, std::string> postForm(const std::string& url, const FormFields& fields,
                                             const Limits& limits = {});

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// One request on a client of its own.
std::expected<Reply, std::string> httpGet(const std::string& url, const Limits& limits = {});
std::expected<Reply, std::string> postJson(const std::string& url, std::string_view body, const Limits& limits = {});
std::expected<Reply, std::string> postForm(const std::string& url, const FormFields& fields, const Limits& limits = {});

// The text escaped as one URL query value ("a&b" -> "a%26b").
std::string queryValue(std::string_view text);

}  // namespace partner
