#pragma once
// The request context handed to middleware and handlers: the request, the
// response being built, path parameters and context values, and the chain.
#include <httplib.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace http {

class Context;
using Handler = std::function<void(Context&)>;

// How a request's body was read: whole, past its route's limit, or broken
// (the sender stopped, a chunk or the compression was malformed).
enum class BodyRead { Whole, TooLarge, Broken };

class Context {
 public:
  Context(const httplib::Request& in, httplib::Response& out) : request(in), response(out) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() = default;

  const httplib::Request& request;
  httplib::Response& response;

  // Path parameters (":name" and "*any"; "*any" keeps its leading "/").
  std::map<std::string, std::string> params;
  std::string param(const std::string& name) const;

  // Context values (e.g. "jwt_username"), kept sorted by key.
  std::map<std::string, std::string> keys;
  void set(const std::string& key, std::string value) { keys[key] = std::move(value); }
  std::optional<std::string> get(const std::string& key) const;

  // Runs the rest of the chain from inside a middleware step.
  void next();
  // Stops the chain after the current step.
  void abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }

  // Writers; every answer goes through them so written() is reliable.
  void json(int status, const nlohmann::json& body);
  void text(int status, std::string body, const char* contentType = "text/plain; charset=utf-8");
  void status(int status);
  void redirect(int status, const std::string& location);
  bool written() const { return written_; }
  void markWritten() { written_ = true; }

  // Reads the request's body into request.body (request.files for a
  // multipart form) the first time it is called, counting every byte as it
  // arrives, after any decompression and whether or not it came in chunks.
  // Nothing past `limit` is held; a body longer than that is read and dropped
  // up to `allowance` bytes more (the connection then goes on), else reading
  // stops there. Without a body reader (a GET) there is none.
  BodyRead readBody(std::size_t limit, std::size_t allowance = 0);
  // True when a body sent with the request is still (partly) unread on the
  // connection, which then cannot carry another request.
  bool bodyLeftUnread() const;
  // Reads and discards what is left of an unread body, up to `allowance`
  // bytes, so that a sender still sending sees the answer rather than a
  // reset; true when the body ended within it.
  bool discardBody(std::size_t allowance);

  // Used by the router.
  void run(std::vector<const Handler*> chain);
  void setBodyReader(const httplib::ContentReader* reader) { reader_ = reader; }

 private:
  std::vector<const Handler*> chain_;
  std::size_t index_ = 0;
  bool aborted_ = false;
  bool written_ = false;
  BodyRead refusedBody();
  const httplib::ContentReader* reader_ = nullptr;
  enum class Body { Unread, Read, Cut } body_ = Body::Unread;
};

// Context values as they are traced: "map[key:value key:value]".
std::string formatKeys(const std::map<std::string, std::string>& keys);

// Form values of a request: the form-encoded body first, then the URL query;
// a key given several times keeps its first value.
using FormValues = std::map<std::string, std::string>;
FormValues formValues(const httplib::Request& request);
// The value of a key, empty when absent.
std::string formValue(const FormValues& form, const std::string& key);

}  // namespace http
