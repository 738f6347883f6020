#include "http/context.hpp"

#include <strings.h>

#include <algorithm>
#include <cstdint>

namespace http {

std::string Context::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::optional<std::string> Context::get(const std::string& key) const {
  auto it = keys.find(key);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

void Context::run(std::vector<const Handler*> chain) {
  chain_ = std::move(chain);
  index_ = static_cast<std::size_t>(-1);  // next() steps to the first handler
  next();
}

void Context::next() {
  // Like a middleware chain: each step may call next() to run the rest and
  // then do work afterwards; steps that do not call it are followed anyway.
  while (++index_ < chain_.size() && !aborted_) (*chain_[index_])(*this);
}

namespace {

// The library's own bounds for what it used to read itself: form-encoded
// bodies and the number of parts of a multipart form.
constexpr std::size_t formBodyMax = 8192;
constexpr std::size_t partsMax = 1024;
// What one part of a multipart form costs beside its bytes (its record and
// map node), so that a form of many empty parts is bounded too.
constexpr std::size_t partOverhead = 256;

std::uint64_t lengthOf(const httplib::Request& request) {
  return request.get_header_value<std::uint64_t>("Content-Length");
}

bool sentWithBody(const httplib::Request& request) {
  return lengthOf(request) > 0 || strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
}

}  // namespace

BodyRead Context::readBody(std::size_t limit, std::size_t allowance) {
  if (body_ != Body::Unread) return BodyRead::Whole;
  if (reader_ == nullptr || !sentWithBody(request)) {
    // Without a length or chunks a request has no body (the library would
    // wait for the sender to close the connection).
    body_ = Body::Read;
    return BodyRead::Whole;
  }
  if (lengthOf(request) > limit) return discardBody(limit + allowance) ? refusedBody() : BodyRead::TooLarge;

  // The library hands every handler its own request, which it does not
  // read again: the body is filled in here rather than before routing.
  auto& target = const_cast<httplib::Request&>(request);
  body_ = Body::Cut;
  std::size_t counted = 0;
  bool over = false;
  // Past the limit nothing more is held: what was is let go, and the rest is
  // read and dropped up to the allowance, so that the sender sees the answer.
  auto keep = [&](std::size_t n) {
    counted += n;
    if (!over && counted > limit) {
      over = true;
      target.body = std::string();
      target.files.clear();
    }
    return !over;
  };
  auto goOn = [&] { return counted <= limit + allowance; };
  bool read = false;
  const int answered = response.status;  // a failed read sets the library's own status
  if (target.is_multipart_form_data()) {
    httplib::MultipartFormDataMap::iterator part = target.files.end();
    read = (*reader_)(
        [&](const httplib::MultipartFormData& header) {
          const std::size_t size =
              partOverhead + header.name.size() + header.filename.size() + header.content_type.size();
          if (target.files.size() >= partsMax) keep(limit + 1);  // as many parts as the library allows
          if (keep(size)) part = target.files.emplace(header.name, header);
          return goOn();
        },
        [&](const char* data, std::size_t n) {
          if (keep(n) && part != target.files.end()) part->second.content.append(data, n);
          return goOn();
        });
  } else {
    target.body.reserve(static_cast<std::size_t>(lengthOf(request)));  // held once, not grown by doubling
    read = (*reader_)([&](const char* data, std::size_t n) {
      if (!keep(n)) return goOn();
      std::string& body = target.body;
      // Grown by doubling, but never past the limit: a body at the limit is held once.
      if (body.size() + n > body.capacity())
        body.reserve(std::min(std::max(body.capacity() * 2, body.size() + n), limit));
      body.append(data, n);
      return true;
    });
  }
  response.status = answered;
  if (!read) return over ? BodyRead::TooLarge : BodyRead::Broken;
  if (over) return refusedBody();
  body_ = Body::Read;
  if (target.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0 &&
      target.body.size() > std::min(formBodyMax, limit)) {
    return BodyRead::TooLarge;
  }
  return BodyRead::Whole;
}

BodyRead Context::refusedBody() {
  body_ = Body::Read;  // read to its end and dropped: the connection can go on
  return BodyRead::TooLarge;
}

bool Context::bodyLeftUnread() const { return reader_ != nullptr && body_ != Body::Read && sentWithBody(request); }

bool Context::discardBody(std::size_t allowance) {
  if (body_ != Body::Unread || reader_ == nullptr) return !bodyLeftUnread();
  if (lengthOf(request) > allowance) return false;
  body_ = Body::Cut;
  const int answered = response.status;  // a failed read sets the library's own status
  std::size_t seen = 0;
  auto discard = [&](const char*, std::size_t n) {
    seen += n;
    return seen <= allowance;
  };
  const bool ended = request.is_multipart_form_data()
                         ? (*reader_)([](const httplib::MultipartFormData&) { return true; }, discard)
                         : (*reader_)(discard);
  response.status = answered;
  if (ended) body_ = Body::Read;
  return ended;
}

void Context::json(int code, const nlohmann::json& body) {
  text(code, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json; charset=utf-8");
}

void Context::text(int code, std::string body, const char* contentType) {
  // What set_content does, without copying the body (the library takes it by const reference).
  response.status = code;
  response.body = std::move(body);
  response.headers.erase("Content-Type");
  response.set_header("Content-Type", contentType);
  written_ = true;
}

void Context::status(int code) {
  response.status = code;
  written_ = true;
}

void Context::redirect(int code, const std::string& location) {
  response.status = code;
  response.set_header("Location", location);
  written_ = true;
}

std::string formatKeys(const std::map<std::string, std::string>& keys) {
  std::string text = "map[";
  bool first = true;
  for (const auto& [key, value] : keys) {
    if (!first) text += ' ';
    first = false;
    text += key;
    text += ':';
    text += value;
  }
  return text + "]";
}

FormValues formValues(const httplib::Request& request) {
  FormValues values;
  auto addFirst = [&](const httplib::Params& params) {
    for (const auto& [key, value] : params) values.emplace(key, value);  // emplace keeps an earlier value
  };
  if (request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    httplib::Params body;
    httplib::detail::parse_query_text(request.body, body);
    addFirst(body);
  }
  const auto q = request.target.find('?');
  if (q != std::string::npos) {
    httplib::Params query;
    httplib::detail::parse_query_text(request.target.substr(q + 1), query);
    addFirst(query);
  }
  return values;
}

std::string formValue(const FormValues& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

}  // namespace http
