#include "app/routes.hpp"

#include "api/batch.hpp"
#include "api/custom_charts.hpp"
#include "api/import.hpp"
#include "api/provisioning.hpp"
#include "api/reads.hpp"
#include "api/trees.hpp"
#include "api/writes.hpp"
#include "app/swagger.hpp"
#include "auth/users.hpp"
#include "beacon/beacon.hpp"
#include "core/context.hpp"
#include "files/files.hpp"
#include "http/middleware.hpp"
#include "http/static_files.hpp"
#include "nutrition/nutrition.hpp"
#include "partner/partner.hpp"
#include "plans/plans.hpp"
#include "reports/reports.hpp"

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

void mountStatic(http::Router& r, const std::string& base) {
  auto& root = r.root();
  for (const char* method : {"GET", "HEAD"}) {
    root.handle(method, "/static/*filepath", "static", http::serveDirectory(base + "/dist/static"));
    root.handle(method, "/", "index", http::serveFile(base + "/dist/index.html"));
    root.handle(method, "/favicon.ico", "favicon", http::serveFile(base + "/dist/favicon.ico"));
    root.handle(method, "/file/*filepath", "file", http::serveDirectory(base + "/uploads/file", http::Origin::Uploaded));
    root.handle(method, "/uploads/*filepath", "uploads", http::serveDirectory(base + "/uploads", http::Origin::Uploaded));
  }
}

using AppHandler = void (*)(core::AppContext&, http::Context&);

struct Route {
  const char* method;
  const char* path;
  const char* name;
  AppHandler handler;
};

constexpr Route openRoutes[] = {
    {"POST", "/auth", "Auth", auth::Auth},
    {"POST", "/authlogin", "AuthLogin", auth::AuthLogin},
    {"POST", "/manage/api/login", "Auth", auth::Auth},
    {"POST", "/getopenid/:code", "GetOpenID", partner::GetOpenID},
    {"POST", "/thi/GetDataByName", "GetDataByName", api::GetDataByNameThi},
    {"POST", "/thi/PostDataByName", "PostDataByName", api::PostDataByNameThi},
    {"POST", "/customreport/createchart", "Createchart", api::Createchart},
    {"POST", "/customreport/PostDataByName", "PostDataByName", api::PostDataByNameThi},
};

// Behind the token check.
constexpr Route authdataRoutes[] = {
    {"POST", "/rolemenus", "GetRecuDataByName", api::GetRecuDataByName},
    {"GET", "/userinfo", "GetUserinfo", auth::GetUserinfo},
    {"POST", "/logout", "UserLogout", auth::UserLogout},
    {"POST", "/GetRecuDataByName", "GetRecuDataByName", api::GetRecuDataByName},
    {"POST", "/GetDataByName", "GetDataByName", api::GetDataByName},
    {"POST", "/GetDataBySqlIN", "GetDataBySqlIN", api::GetDataBySqlIN},
    {"POST", "/GetDataByNames", "GetDataByNames", api::GetDataByNames},
    {"POST", "/PostDataByName", "PostDataByName", api::PostDataByName},
    {"POST", "/PostDataByNames", "PostDataByNames", api::PostDataByNames},
    {"POST", "/UpdateDataRelation", "UpdateDataRelation", api::UpdateDataRelation},
    {"POST", "/GetDataByNameForm", "GetDataByNameForm", api::GetDataByNameForm},
    {"POST", "/PostDataByNameForm", "PostDataByNameForm", api::PostDataByNameForm},
    {"POST", "/GetUpkeepPlan", "GetUpkeepPlan", api::GetUpkeepPlan},
    {"POST", "/GetArrList", "GetArrList", api::GetArrList},
    {"POST", "/ExecDataByConfig", "ExecDataByConfig", api::ExecDataByConfig},
    {"POST", "/testdata", "TestData", api::TestData},
    {"POST", "/Testpartitions", "Testpartitions", api::Testpartitions},
    {"POST", "/GetRJSBData", "GetRJSBData", api::GetRJSBData},
    {"POST", "/PostRJSBData", "PostRJSBData", api::PostRJSBData},
    {"POST", "/PostRJSBDatas", "PostRJSBDatas", api::PostRJSBDatas},
    {"POST", "/summary", "GetSummary", api::GetSummary},
    // loading plans
    {"POST", "/autogeneration", "Autogeneration", plans::Autogeneration},
    {"POST", "/spillage", "GetSpillage", plans::GetSpillage},
    {"POST", "/spillage/day", "GetSpillageDay", plans::GetSpillageDay},
    {"POST", "/trains", "UpdateTrains", plans::UpdateTrains},
    {"POST", "/trains/day", "UpdateTrainsDay", plans::UpdateTrainsDay},
    {"POST", "/lpplan/edit", "UpdateLpplan", plans::UpdateLpplan},
    {"POST", "/lpplan/add", "AddLpplan", plans::AddLpplan},
    {"POST", "/lpplandtl/add/day", "AddLpplanDay", plans::AddLpplanDay},
    {"POST", "/lpplandtl", "GetLpplandtl", plans::GetLpplandtl},
    {"POST", "/lpplandtl/day", "GetLpplandtlDay", plans::GetLpplandtlDay},
    {"POST", "/lpplandtl/del", "DelLpplandtl", plans::DelLpplandtl},
    {"POST", "/lpplandtl/del/day", "DelLpplandtlDay", plans::DelLpplandtlDay},
    {"POST", "/lpplandtl/restore", "RestoreLpplandtl", plans::RestoreLpplandtl},
    {"POST", "/lpplandtl/restore/day", "RestoreLpplandtlDay", plans::RestoreLpplandtlDay},
    // reports
    {"POST", "/ImportExcel", "ImportExcel", api::ImportExcel},
    {"POST", "/upload/:id/:name", "UploadFile", files::UploadFile},
    {"POST", "/uploads", "UploadFiles", files::UploadFiles},
    {"POST", "/uploaderimage", "UploaderImage", files::UploaderImage},
    {"POST", "/uploaderTmrImage", "UploaderTmrImage", files::UploaderTmrImage},
    {"POST", "/removeimage", "RemovePicByName", files::RemovePicByName},
    {"GET", "/getthumbnailimage/:filename", "GetThumbnailImage", files::GetThumbnailImage},
    {"POST", "/getoriginimage/:filename", "GetOriginImage", files::GetOriginImage},
    {"GET", "/getfileraw/:filename", "GetFileRaw", files::GetFileRaw},
    {"GET", "/downloadfile/:filename", "DownloadFile", files::DownloadFile},
    {"POST", "/removefile/:id", "RemoveFileByName", files::RemoveFileByName},
    {"POST", "/Createchart", "Createchart", api::Createchart},
    {"POST", "/Updatechart", "Createchart", api::Createchart},
    {"POST", "/exesql", "ExecSQL", api::ExecSQL},
    {"POST", "/Createdashboard", "Updatedashboard", api::Updatedashboard},
    {"POST", "/Updatedashboard", "Updatedashboard", api::Updatedashboard},
    {"POST", "/Dashboards", "Dashboards", api::Dashboards},
    {"POST", "/GetReportform", "GetReportform", reports::GetReportform},
    {"POST", "/chart/feedEffMR", "GetFeedEffMR", reports::GetFeedEffMR},
    {"POST", "/chart/feedEffSL", "GetFeedEffSL", reports::GetFeedEffSL},
    {"POST", "/chart/feedEffHL", "GetFeedEffHL", reports::GetFeedEffHL},
    {"POST", "/chart/feedEffZH", "GetFeedEffZH", reports::GetFeedEffZH},
    {"POST", "/chart/feedEffCBFT", "GetFeedEffCBFT", reports::GetFeedEffCBFT},
    {"POST", "/chart/accuracyAllFT", "GetAccuracyAllFT", reports::GetAccuracyAllFT},
    {"POST", "/chart/accuracyAllJH", "GetAccuracyAllJH", reports::GetAccuracyAllJH},
    {"POST", "/chart/accuracyAllNQ", "GetAccuracyAllNQ", reports::GetAccuracyAllNQ},
    {"POST", "/chart/accuracyAllCC", "GetAccuracyAllCC", reports::GetAccuracyAllCC},
    {"POST", "/chart/accuracyAllHL", "GetAccuracyAllHL", reports::GetAccuracyAllHL},
    {"POST", "/chart/accuracyAllLS", "GetAccuracyAllLS", reports::GetAccuracyAllLS},
    {"POST", "/chart/accuracyAllQX", "GetAccuracyAllQX", reports::GetAccuracyAllQX},
    // ration nutrition
    {"POST", "/GETNurJudge", "GETNurJudge", nutrition::GETNurJudge},
    {"POST", "/GETNurJudgeRport", "GETNurJudgeRport", nutrition::GETNurJudgeRport},
    // partner platform
    {"POST", "/getDorm", "GetDorm", partner::GetDorm},
};

void add(http::Router::Group& group, core::AppContext& ctx, const Route& route) {
  group.handle(route.method, route.path, route.name, [&ctx, handler = route.handler](http::Context& c) { handler(ctx, c); });
}

// Beacon positioning exists only with the receiver's serial port configured.
// The reader lives as long as the routes that share it.
void addBeaconRoutes(http::Router::Group& root, core::AppContext& ctx) {
  if (ctx.settings.comm.PortName.empty()) return;
  auto reader = std::make_shared<beacon::Reader>(ctx.settings.comm.PortName, ctx.settings.comm.FrameWait);
  for (const char* method : {"GET", "POST"}) {
    root.handle(method, "/comm/:id/:x/:y/", "ProcessHttp",
                [&ctx, reader](http::Context& c) { beacon::ProcessHttp(ctx, *reader, c); });
    root.handle(method, "/cps/:id/:limit", "ProcessHttpCPS",
                [&ctx, reader](http::Context& c) { beacon::ProcessHttpCPS(ctx, *reader, c); });
  }
}

}  // namespace

std::expected<std::unique_ptr<http::Router>, std::string> InitRouter(core::AppContext& ctx, std::FILE* out) {
  auto router = std::make_unique<http::Router>();
  router->use(http::middleware::urlPrinter(out));
  router->use(http::middleware::contextKeysLogger(out));
  router->use(http::middleware::accessLogger(out));
  router->use(http::middleware::cors());
  router->use(http::middleware::recovery());

  auto debug = debugMode(ctx.settings.server.RunMode);
  if (!debug) return std::unexpected(debug.error());

  mountStatic(*router, ctx.settings.CurrentPath);
  auto& root = router->root();
  for (const Route& route : openRoutes) add(root, ctx, route);
  addBeaconRoutes(root, ctx);
  root.GET("/swagger/*any", "Swagger", app::SwaggerHandler);
  auto authdata = router->group("/authdata", {auth::JWT(ctx)});
  for (const Route& route : authdataRoutes) add(authdata, ctx, route);

  if (*debug) listRoutes(out, *router);
  return router;
}

}  // namespace app
