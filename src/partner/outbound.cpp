#include "partner/outbound.hpp"

#include <curl/curl.h>

#include <algorithm>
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

// libcurl's global set-up has to precede its other use; call_once makes threads that create their
// first clients together wait for it.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the answer's body goes while it arrives, and whether it grew too long.
struct Sink {
  std::string& body;
  std::size_t max;
  bool tooLong = false;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  Sink& sink = *static_cast<Sink*>(out);
  const size_t n = size * count;
  if (n > sink.max - sink.body.size()) {
    sink.tooLong = true;
    return 0;  // anything but n ends the transfer at once
  }
  // Grown by doubling, but never past the limit: at most the limit and half of it are held while it grows.
  if (sink.body.size() + n > sink.body.capacity()) {
    sink.body.reserve(std::min(sink.max, std::max(sink.body.size() + n, 2 * sink.body.capacity())));
  }
  sink.body.append(data, n);
  return n;
}

// Runs the prepared request: the answer, or the transport's error text.
std::expected<Reply, std::string> perform(CURL* curl, const std::string& url, const Limits& limits) {
  Reply reply;
  Sink sink{reply.body, limits.answerMax};
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);  // libcurl's defaults, stated: https means a verified peer
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without signals: we run in many threads
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // An announced length past the limit is refused before the body comes.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.answerMax));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  if (sink.tooLong || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(limits.answerName + " exceeds " + sizeText(limits.answerMax));
  }
  if (code != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// The extra header lines after the ones the request has already.
HeaderList withLines(HeaderList list, const HeaderLines& lines) {
  for (const std::string& line : lines) list.reset(curl_slist_append(list.release(), line.c_str()));
  return list;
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

// Defined here, where Handle is complete, as unique_ptr needs that to delete it.
Client::~Client() = default;

std::expected<Reply, std::string> Client::get(const std::string& url, const Limits& limits) {
  CURL* curl = handle_->easy.get();
  // Null when curl_easy_init failed in the constructor, which itself reports nothing.
  if (!curl) return std::unexpected("cannot start a request");
  curl_easy_reset(curl);  // the options go; the open connection stays
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  return performAndForget(curl, url, limits);
}

std::expected<Reply, std::string> Client::postJson(const std::string& url, std::string_view body, const Limits& limits,
                                                   const HeaderLines& extra) {
  CURL* curl = handle_->easy.get();
  if (!curl) return std::unexpected("cannot start a request");
  curl_easy_reset(curl);
  HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  headers.reset(curl_slist_append(headers.release(), "Charset: UTF-8"));
  headers = withLines(std::move(headers), extra);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  return performAndForget(curl, url, limits);
}

std::expected<Reply, std::string> Client::postForm(const std::string& url, const FormFields& fields,
                                                   const Limits& limits, const HeaderLines& extra) {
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
  const HeaderList headers = withLines(HeaderList(), extra);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  return performAndForget(curl, url, limits);
}

// The temporary client lives until the answer is there, then closes its connection, so a series of
// requests is better served by one Client.
std::expected<Reply, std::string> httpGet(const std::string& url, const Limits& limits) {
  return Client().get(url, limits);
}

std::expected<Reply, std::string> postJson(const std::string& url, std::string_view body, const Limits& limits,
                                           const HeaderLines& headers) {
  return Client().postJson(url, body, limits, headers);
}

std::expected<Reply, std::string> postForm(const std::string& url, const FormFields& fields, const Limits& limits,
                                           const HeaderLines& headers) {
  return Client().postForm(url, fields, limits, headers);
}

std::string queryValue(std::string_view text) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

std::string sizeText(std::size_t bytes) {
  if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

namespace {

// The length of the UTF-8 character at the text's start, or 0 when none begins there.
std::size_t characterLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8 either.
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) || (lead == 0xF0 && byte(1) < 0x90) ||
      (lead == 0xF4 && byte(1) > 0x8F)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string excerpt(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size() && at < max) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    const std::size_t length = c >= 0x80 ? characterLength(text.substr(at)) : 0;
    if (length == 0) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      ++at;
    } else if (at + length > max) {
      break;  // a character that does not fit is left out whole
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  if (at < text.size()) out += "…(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace partner
