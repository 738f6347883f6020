#include "http/context.hpp"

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
