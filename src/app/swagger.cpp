#include "app/swagger.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "endpoint/pipeline.hpp"

extern "C" {
#define TMRD_ASSET(name) extern const char name##_begin[], name##_end[];
TMRD_ASSET(tmrd_asset_swagger_json)
TMRD_ASSET(tmrd_asset_swagger_index)
TMRD_ASSET(tmrd_asset_swagger_ui_bundle)
TMRD_ASSET(tmrd_asset_swagger_ui_preset)
TMRD_ASSET(tmrd_asset_swagger_ui_css)
#undef TMRD_ASSET
}

namespace app {
namespace {

struct Asset {
  std::string_view body;
  const char* contentType;
};

std::string_view view(const char* begin, const char* end) { return {begin, static_cast<size_t>(end - begin)}; }

const std::map<std::string, Asset, std::less<>>& assets() {
  static const std::map<std::string, Asset, std::less<>> table = {
      {"/index.html", {view(tmrd_asset_swagger_index_begin, tmrd_asset_swagger_index_end), "text/html; charset=utf-8"}},
      {"/doc.json",
       {view(tmrd_asset_swagger_json_begin, tmrd_asset_swagger_json_end), "application/json; charset=utf-8"}},
      {"/swagger-ui-bundle.js",
       {view(tmrd_asset_swagger_ui_bundle_begin, tmrd_asset_swagger_ui_bundle_end), "text/javascript; charset=utf-8"}},
      {"/swagger-ui-standalone-preset.js",
       {view(tmrd_asset_swagger_ui_preset_begin, tmrd_asset_swagger_ui_preset_end), "text/javascript; charset=utf-8"}},
      {"/swagger-ui.css",
       {view(tmrd_asset_swagger_ui_css_begin, tmrd_asset_swagger_ui_css_end), "text/css; charset=utf-8"}},
  };
  return table;
}

}  // namespace

std::string_view swaggerDocument() { return assets().at("/doc.json").body; }

void SwaggerHandler(http::Context& c) {
  const std::string any = c.param("any");
  if (any == "/" || any.empty()) {
    c.redirect(301, "/swagger/index.html");
    return;
  }
  auto it = assets().find(any);
  if (it == assets().end()) {
    endpoint::render(c, endpoint::Bytes{404, "404 page not found", "text/plain; charset=utf-8", {}});
    return;
  }
  c.response.status = 200;
  // The bytes live in the executable for its whole life: no copy needed.
  const std::string_view body = it->second.body;
  c.response.set_content_provider(
      body.size(), it->second.contentType, [body](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body.data() + offset, std::min<size_t>(length, size_t{256} * 1024));
      });
  c.markWritten();
}

}  // namespace app
