#include "partner/outbound.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace partner {
namespace {

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Runs the prepared request: the answer, or the transport's error text.
std::expected<Reply, std::string> perform(CURL* curl, const std::string& url, const Limits& limits) {
  Reply reply;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without signals: we run in many threads
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// The same, and the request's options dropped again before the header list
// and form they point to go out of scope.
std::expected<Reply, std::string> performAndForget(CURL* curl, const std::string& url, const Limits& limits) {
  auto reply = perform(curl, url, limits);
  curl_easy_reset(curl);
  return reply;
}

}  // namespace

struct Client::Handle {
  Easy easy;
};

Client::Client() : handle_(std::make_unique<Handle>()) {
  initialiseOnce();
  handle_->easy.reset(curl_easy_init());
}

Client::~Client() = default;

std::expected<Reply, std::string> Client::get(const std::string& url, const Limits& limits) {
  CURL* curl = handle_->easy.get();
  if (!curl) return std::unexpected("cannot start a request");
  curl_easy_reset(curl);  // the options go; the open connection stays
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  return performAndForget(curl, url, limits);
}

std::expected<Reply, std::string> Client::postJson(const std::string& url, std::string_view body,
                                                   const Limits& limits) {
  CURL* curl = handle_->easy.get();
  if (!curl) return std::unexpected("cannot start a request");
  curl_easy_reset(curl);
  HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  headers.reset(curl_slist_append(headers.release(), "Charset: UTF-8"));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  return performAndForget(curl, url, limits);
}

std::expected<Reply, std::string> Client::postForm(const std::string& url, const FormFields& fields,
                                                   const Limits& limits) {
  CURL* curl = handle_->easy.get();
  if (!curl) return std::unexpected("cannot start a request");
  curl_easy_reset(curl);
  Mime form(curl_mime_init(curl));
  for (const auto& [name, value] : fields) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get());
  return performAndForget(curl, url, limits);
}

std::expected<Reply, std::string> httpGet(const std::string& url, const Limits& limits) {
  return Client().get(url, limits);
}

std::expected<Reply, std::string> postJson(const std::string& url, std::string_view body, const Limits& limits) {
  return Client().postJson(url, body, limits);
}

std::expected<Reply, std::string> postForm(const std::string& url, const FormFields& fields, const Limits& limits) {
  return Client().postForm(url, fields, limits);
}

std::string queryValue(std::string_view text) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace partner
