#include "app/routes.hpp"

#include "api/batch.hpp"
#include "api/provisioning.hpp"
#include "api/reads.hpp"
#include "api/trees.hpp"
#include "api/writes.hpp"
#include "auth/users.hpp"
#include "host/config.hpp"
#include "http/middleware.hpp"
#include "http/static_files.hpp"
#include "http/swagger.hpp"

namespace app {
namespace {

// The framework's modes change only its own diagnostic output: debug lists the routes at start.
std::expected<bool, std::string> debugMode(const std::string& runMode) {
  if (runMode.empty() || runMode == "debug") return true;
  if (runMode == "release" || runMode == "test") return false;
  return std::unexpected("mode unknown: " + runMode + " (available mode: debug release test)");
}

void listRoutes(std::FILE* out, const http::Router& router) {
  for (const auto& route : router.routes()) {
    std::fprintf(out, "[debug] %-7s %-40s --> %s\n", route.method.c_str(), route.path.c_str(), route.name.c_str());
  }
}

void mountStatic(http::Router& r) {
  const std::string& base = setting::CurrentPath;
  auto& root = r.root();
  for (const char* method : {"GET", "HEAD"}) {
    root.handle(method, "/static/*filepath", "static", http::serveDirectory(base + "/dist/static"));
    root.handle(method, "/", "index", http::serveFile(base + "/dist/index.html"));
    root.handle(method, "/favicon.ico", "favicon", http::serveFile(base + "/dist/favicon.ico"));
    root.handle(method, "/file/*filepath", "file", http::serveDirectory(base + "/uploads/file"));
    root.handle(method, "/uploads/*filepath", "uploads", http::serveDirectory(base + "/uploads"));
  }
}

}  // namespace

std::expected<std::unique_ptr<http::Router>, std::string> InitRouter(std::FILE* out) {
  auto router = std::make_unique<http::Router>();
  router->use(http::middleware::urlPrinter(out));
  router->use(http::middleware::contextKeysLogger(out));
  router->use(http::middleware::accessLogger(out));
  router->use(http::middleware::cors());
  router->use(http::middleware::recovery());

  auto debug = debugMode(setting::ServerSetting.RunMode);
  if (!debug) return std::unexpected(debug.error());

  mountStatic(*router);
  auto& root = router->root();
  root.POST("/auth", "Auth", auth::Auth);
  root.POST("/authlogin", "AuthLogin", auth::AuthLogin);
  root.GET("/swagger/*any", "Swagger", http::SwaggerHandler);

  router->group("/manage/api").POST("/login", "Auth", auth::Auth);

  router->group("/authdata", {auth::JWT()})
      .POST("/rolemenus", "GetRecuDataByName", api::GetRecuDataByName)
      .GET("/userinfo", "GetUserinfo", auth::GetUserinfo)
      .POST("/logout", "UserLogout", auth::UserLogout)
      .POST("/GetRecuDataByName", "GetRecuDataByName", api::GetRecuDataByName)
      .POST("/GetDataByName", "GetDataByName", api::GetDataByName)
      .POST("/GetDataBySqlIN", "GetDataBySqlIN", api::GetDataBySqlIN)
      .POST("/GetDataByNames", "GetDataByNames", api::GetDataByNames)
      .POST("/PostDataByName", "PostDataByName", api::PostDataByName)
      .POST("/PostDataByNames", "PostDataByNames", api::PostDataByNames)
      .POST("/UpdateDataRelation", "UpdateDataRelation", api::UpdateDataRelation)
      .POST("/GetDataByNameForm", "GetDataByNameForm", api::GetDataByNameForm)
      .POST("/PostDataByNameForm", "PostDataByNameForm", api::PostDataByNameForm)
      .POST("/GetUpkeepPlan", "GetUpkeepPlan", api::GetUpkeepPlan)
      .POST("/GetArrList", "GetArrList", api::GetArrList)
      .POST("/ExecDataByConfig", "ExecDataByConfig", api::ExecDataByConfig)
      .POST("/testdata", "TestData", api::TestData)
      .POST("/Testpartitions", "Testpartitions", api::Testpartitions)
      .POST("/GetRJSBData", "GetRJSBData", api::GetRJSBData)
      .POST("/PostRJSBData", "PostRJSBData", api::PostRJSBData)
      .POST("/PostRJSBDatas", "PostRJSBDatas", api::PostRJSBDatas)
      .POST("/summary", "GetSummary", api::GetSummary);

  router->group("/thi")
      .POST("/GetDataByName", "GetDataByName", api::GetDataByName)
      .POST("/PostDataByName", "PostDataByName", api::PostDataByName);
  router->group("/customreport").POST("/PostDataByName", "PostDataByName", api::PostDataByName);

  if (*debug) listRoutes(out, *router);
  return router;
}

}  // namespace app
