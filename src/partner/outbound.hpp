#pragma once
// Requests to services outside the farm (the partner platform, the WeChat
// API) over libcurl. Every request has a connect and a total time limit, so
// a slow or silent peer can never hold a request or a push run for long.
#include <chrono>
#include <cstddef>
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
  // The longest answer body taken: the transfer stops as soon as it would grow
  // past this, so a peer can never fill the server's memory.
  std::size_t answerMax = std::size_t{16} << 20;
  // Names the answer in the failure past answerMax ("the platform's answer exceeds 16 MiB").
  std::string answerName = "the answer";
};

using FormFields = std::vector<std::pair<std::string, std::string>>;
// Extra request header lines, "Name: value" each.
using HeaderLines = std::vector<std::string>;

// A client for a series of requests: it keeps its connection to a peer open
// from one request to the next. The error is the transport's own text
// ("Couldn't connect to server", "Operation timed out after ..."), or
// "<answerName> exceeds <answerMax>" for an answer too long. Redirects are
// not followed; only http and https are spoken (https with the peer's
// certificate and name verified).
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::expected<Reply, std::string> get(const std::string& url, const Limits& limits = {});
  std::expected<Reply, std::string> postJson(const std::string& url, std::string_view body, const Limits& limits = {},
                                             const HeaderLines& headers = {});
  // A multipart/form-data body with one text field per entry, under a random boundary.
  std::expected<Reply, std::string> postForm(const std::string& url, const FormFields& fields,
                                             const Limits& limits = {}, const HeaderLines& headers = {});

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// One request on a client of its own.
std::expected<Reply, std::string> httpGet(const std::string& url, const Limits& limits = {});
std::expected<Reply, std::string> postJson(const std::string& url, std::string_view body, const Limits& limits = {},
                                           const HeaderLines& headers = {});
std::expected<Reply, std::string> postForm(const std::string& url, const FormFields& fields, const Limits& limits = {},
                                           const HeaderLines& headers = {});

// The text escaped as one URL query value ("a&b" -> "a%26b").
std::string queryValue(std::string_view text);

// A size as the settings write it: "16 MiB", "64 KiB", or "N bytes" when it is no whole KiB.
std::string sizeText(std::size_t bytes);

// A peer's text fit for a log line or a failure text: at most `max` bytes
// (cut at a character boundary, marked "…(N bytes)" with its whole length),
// control characters and bytes that are no UTF-8 written as \xNN.
std::string excerpt(std::string_view text, std::size_t max = 256);

}  // namespace partner
