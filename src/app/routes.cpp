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
#include "endpoint/pipeline.hpp"
#include "files/files.hpp"
#include "http/envelope.hpp"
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

using endpoint::Body;
using endpoint::Group::Open;
using endpoint::Group::Token;
using endpoint::Mode;

// ---- wordings ---------------------------------------------------------------
using endpoint::Form;
using endpoint::Wording;
// Reads and writes by name: database texts through err_msg; an unknown statement is success with null.
constexpr Wording byName{.translate = true, .unknownData = "null"};
// The form endpoints: the second envelope; an unknown statement is success with "后台没有数据接口".
constexpr Wording byForm{.failure = {.shape = Form::Shape::ResponseEq}, .unknownData = "\"后台没有数据接口\""};
// PostRJSBData(s): a body that cannot be read is "参数解析失败".
constexpr Wording feedingRecords{.translate = true, .badBodyText = "参数解析失败"};
// The trees and the custom charts: texts as they are; an unknown statement is success with null.
constexpr Wording treeWording{.unknownData = "null"};
constexpr Wording chartWording{.unknownData = "null"};
// ExecDataByConfig: database texts, and a body that cannot be read, through err_msg.
constexpr Wording batchWording{.translate = true};
// Texts as they are.
constexpr Wording asItIs{};

// The domain modules' endpoints.
// The dashboard charts: a statement that fails is HTTP 500.
constexpr Wording dashboardChart{.failure = {.status = 500}};
// The ration judgement: texts through err_msg; data it cannot read is a bare 500.
constexpr Wording rationJudgement{.translate = true};
// Several files under their own names: every failure is code ERROR_IMPORT_FAIL.
constexpr Wording ownNames{.failure = {.code = http::e::ERROR_IMPORT_FAIL}};
// A picture removed by a statement named in the body: an unknown statement is success with null.
constexpr Wording pictureRemoval{.unknownData = "null"};
// The logins: a failure is HTTP 500 with code ERROR_AUTH_CHECK_TOKEN_FAIL, a
// body that does not bind HTTP 400 without data; a wrong password is ERROR_AUTH.
constexpr Form unboundLogin{.status = 400, .code = http::e::INVALID_PARAMS, .data = Form::Data::Null};
constexpr Wording passwordLogin{.failure = {.status = 500, .code = http::e::ERROR_AUTH_CHECK_TOKEN_FAIL},
                                .badBody = unboundLogin,
                                .validation = Form{.code = http::e::ERROR_AUTH}};
constexpr Wording terminalLogin{.failure = {.status = 500, .code = http::e::ERROR_AUTH_CHECK_TOKEN_FAIL},
                                .badBody = unboundLogin};

// While handlers move onto the pipeline: a handler that still answers itself.
using LegacyHandler = void (*)(core::AppContext&, http::Context&);
endpoint::Handler legacy(LegacyHandler handler) {
  return [handler](endpoint::Request& r) -> endpoint::Result {
    handler(r.ctx, r.http);
    return endpoint::Bare{0};
  };
}

// Every route but the static files, the API browser and the beacon's: method,
// path, handler name, handler, group, body, transaction mode and wording.
const std::vector<endpoint::Route>& routeTable() {
  static const std::vector<endpoint::Route> table{
      {"POST", "/auth", "Auth", auth::Auth, Open, Body::None, Mode::None, passwordLogin},
      {"POST", "/authlogin", "AuthLogin", auth::AuthLogin, Open, Body::None, Mode::Manual, terminalLogin},
      {"POST", "/manage/api/login", "Auth", auth::Auth, Open, Body::None, Mode::None, passwordLogin},
      {"POST", "/getopenid/:code", "GetOpenID", partner::GetOpenID, Open, Body::None, Mode::None, asItIs},
      {"POST", "/thi/GetDataByName", "GetDataByName", api::GetDataByNameThi, Open, Body::Json, Mode::One, byName},
      {"POST", "/thi/PostDataByName", "PostDataByName", api::PostDataByNameThi, Open, Body::Json, Mode::One, byName},
      {"POST", "/customreport/createchart", "Createchart", api::Createchart, Open, Body::Json, Mode::One, chartWording},
      {"POST", "/customreport/PostDataByName", "PostDataByName", api::PostDataByNameThi, Open, Body::Json, Mode::One, byName},
      {"POST", "/rolemenus", "GetRecuDataByName", api::GetRecuDataByName, Token, Body::Json, Mode::None, treeWording},
      {"GET", "/userinfo", "GetUserinfo", auth::GetUserinfo, Token, Body::None, Mode::None, asItIs},
      {"POST", "/logout", "UserLogout", auth::UserLogout, Token, Body::None, Mode::None, asItIs},
      {"POST", "/GetRecuDataByName", "GetRecuDataByName", api::GetRecuDataByName, Token, Body::Json, Mode::None, treeWording},
      {"POST", "/GetDataByName", "GetDataByName", api::GetDataByName, Token, Body::Json, Mode::One, byName},
      {"POST", "/GetDataBySqlIN", "GetDataBySqlIN", api::GetDataBySqlIN, Token, Body::Json, Mode::One, byName},
      {"POST", "/GetDataByNames", "GetDataByNames", api::GetDataByNames, Token, Body::Json, Mode::None, byName},
      {"POST", "/PostDataByName", "PostDataByName", api::PostDataByName, Token, Body::Json, Mode::One, byName},
      {"POST", "/PostDataByNames", "PostDataByNames", api::PostDataByNames, Token, Body::Json, Mode::None, byName},
      {"POST", "/UpdateDataRelation", "UpdateDataRelation", api::UpdateDataRelation, Token, Body::Json, Mode::One, asItIs},
      {"POST", "/GetDataByNameForm", "GetDataByNameForm", api::GetDataByNameForm, Token, Body::None, Mode::None, byForm},
      {"POST", "/PostDataByNameForm", "PostDataByNameForm", api::PostDataByNameForm, Token, Body::None, Mode::None, byForm},
      {"POST", "/GetUpkeepPlan", "GetUpkeepPlan", api::GetUpkeepPlan, Token, Body::Json, Mode::One, treeWording},
      {"POST", "/GetArrList", "GetArrList", api::GetArrList, Token, Body::Json, Mode::One, treeWording},
      {"POST", "/ExecDataByConfig", "ExecDataByConfig", api::ExecDataByConfig, Token, Body::None, Mode::One, batchWording},
      {"POST", "/testdata", "TestData", api::TestData, Token, Body::JsonOrEmpty, Mode::None, asItIs},
      {"POST", "/Testpartitions", "Testpartitions", api::Testpartitions, Token, Body::None, Mode::None, asItIs},
      {"POST", "/GetRJSBData", "GetRJSBData", api::GetRJSBData, Token, Body::Json, Mode::One, treeWording},
      {"POST", "/PostRJSBData", "PostRJSBData", api::PostRJSBData, Token, Body::None, Mode::One, feedingRecords},
      {"POST", "/PostRJSBDatas", "PostRJSBDatas", api::PostRJSBDatas, Token, Body::None, Mode::One, feedingRecords},
      {"POST", "/summary", "GetSummary", api::GetSummary, Token, Body::Json, Mode::One, byName},
      // loading plans
      {"POST", "/autogeneration", "Autogeneration", legacy(plans::Autogeneration), Token, Body::None},
      {"POST", "/spillage", "GetSpillage", legacy(plans::GetSpillage), Token, Body::None},
      {"POST", "/spillage/day", "GetSpillageDay", legacy(plans::GetSpillageDay), Token, Body::None},
      {"POST", "/trains", "UpdateTrains", legacy(plans::UpdateTrains), Token, Body::None},
      {"POST", "/trains/day", "UpdateTrainsDay", legacy(plans::UpdateTrainsDay), Token, Body::None},
      {"POST", "/lpplan/edit", "UpdateLpplan", legacy(plans::UpdateLpplan), Token, Body::None},
      {"POST", "/lpplan/add", "AddLpplan", legacy(plans::AddLpplan), Token, Body::None},
      {"POST", "/lpplandtl/add/day", "AddLpplanDay", legacy(plans::AddLpplanDay), Token, Body::None},
      {"POST", "/lpplandtl", "GetLpplandtl", legacy(plans::GetLpplandtl), Token, Body::None},
      {"POST", "/lpplandtl/day", "GetLpplandtlDay", legacy(plans::GetLpplandtlDay), Token, Body::None},
      {"POST", "/lpplandtl/del", "DelLpplandtl", legacy(plans::DelLpplandtl), Token, Body::None},
      {"POST", "/lpplandtl/del/day", "DelLpplandtlDay", legacy(plans::DelLpplandtlDay), Token, Body::None},
      {"POST", "/lpplandtl/restore", "RestoreLpplandtl", legacy(plans::RestoreLpplandtl), Token, Body::None},
      {"POST", "/lpplandtl/restore/day", "RestoreLpplandtlDay", legacy(plans::RestoreLpplandtlDay), Token, Body::None},
      // reports
      {"POST", "/ImportExcel", "ImportExcel", api::ImportExcel, Token, Body::None, Mode::Manual, asItIs},
      {"POST", "/upload/:id/:name", "UploadFile", files::UploadFile, Token, Body::None, Mode::None, asItIs},
      {"POST", "/uploads", "UploadFiles", files::UploadFiles, Token, Body::None, Mode::None, ownNames},
      {"POST", "/uploaderimage", "UploaderImage", files::UploaderImage, Token, Body::None, Mode::None, asItIs},
      {"POST", "/uploaderTmrImage", "UploaderTmrImage", files::UploaderTmrImage, Token, Body::None, Mode::None, asItIs},
      {"POST", "/removeimage", "RemovePicByName", files::RemovePicByName, Token, Body::JsonOrEmpty, Mode::None, pictureRemoval},
      {"GET", "/getthumbnailimage/:filename", "GetThumbnailImage", files::GetThumbnailImage, Token, Body::None, Mode::None, asItIs},
      {"POST", "/getoriginimage/:filename", "GetOriginImage", files::GetOriginImage, Token, Body::None, Mode::None, asItIs},
      {"GET", "/getfileraw/:filename", "GetFileRaw", files::GetFileRaw, Token, Body::None, Mode::None, asItIs},
      {"GET", "/downloadfile/:filename", "DownloadFile", files::DownloadFile, Token, Body::None, Mode::None, asItIs},
      {"POST", "/removefile/:id", "RemoveFileByName", files::RemoveFileByName, Token, Body::None, Mode::One, asItIs},
      {"POST", "/Createchart", "Createchart", api::Createchart, Token, Body::Json, Mode::One, chartWording},
      {"POST", "/Updatechart", "Createchart", api::Createchart, Token, Body::Json, Mode::One, chartWording},
      {"POST", "/exesql", "ExecSQL", api::ExecSQL, Token, Body::Json, Mode::One, chartWording},
      {"POST", "/Createdashboard", "Updatedashboard", api::Updatedashboard, Token, Body::Json, Mode::One, chartWording},
      {"POST", "/Updatedashboard", "Updatedashboard", api::Updatedashboard, Token, Body::Json, Mode::One, chartWording},
      {"POST", "/Dashboards", "Dashboards", api::Dashboards, Token, Body::Json, Mode::One, chartWording},
      {"POST", "/GetReportform", "GetReportform", reports::GetReportform, Token, Body::JsonOrEmpty, Mode::One, asItIs},
      {"POST", "/chart/feedEffMR", "GetFeedEffMR", reports::GetFeedEffMR, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/feedEffSL", "GetFeedEffSL", reports::GetFeedEffSL, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/feedEffHL", "GetFeedEffHL", reports::GetFeedEffHL, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/feedEffZH", "GetFeedEffZH", reports::GetFeedEffZH, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/feedEffCBFT", "GetFeedEffCBFT", reports::GetFeedEffCBFT, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/accuracyAllFT", "GetAccuracyAllFT", reports::GetAccuracyAllFT, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/accuracyAllJH", "GetAccuracyAllJH", reports::GetAccuracyAllJH, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/accuracyAllNQ", "GetAccuracyAllNQ", reports::GetAccuracyAllNQ, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/accuracyAllCC", "GetAccuracyAllCC", reports::GetAccuracyAllCC, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/accuracyAllHL", "GetAccuracyAllHL", reports::GetAccuracyAllHL, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/accuracyAllLS", "GetAccuracyAllLS", reports::GetAccuracyAllLS, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      {"POST", "/chart/accuracyAllQX", "GetAccuracyAllQX", reports::GetAccuracyAllQX, Token, Body::JsonOrEmpty, Mode::Manual, dashboardChart},
      // ration nutrition
      {"POST", "/GETNurJudge", "GETNurJudge", nutrition::GETNurJudge, Token, Body::JsonOrEmpty, Mode::One, rationJudgement},
      {"POST", "/GETNurJudgeRport", "GETNurJudgeRport", nutrition::GETNurJudgeRport, Token, Body::JsonOrEmpty, Mode::One, rationJudgement},
      // partner platform
      {"POST", "/getDorm", "GetDorm", partner::GetDorm, Token, Body::None, Mode::Manual, asItIs},
  };
  return table;
}

void add(http::Router::Group& group, core::AppContext& ctx, const endpoint::Route& route) {
  group.handle(route.method, route.path, route.name, endpoint::dispatch(ctx, route));
}

// Beacon positioning exists only with the receiver's serial port configured.
// The reader lives as long as the routes that share it.
void addBeaconRoutes(http::Router::Group& root, core::AppContext& ctx) {
  if (ctx.settings.comm.PortName.empty()) return;
  auto reader = std::make_shared<beacon::Reader>(ctx.settings.comm.PortName, ctx.settings.comm.FrameWait);
  for (const char* method : {"GET", "POST"}) {
    add(root, ctx,
        {method, "/comm/:id/:x/:y/", "ProcessHttp",
         [reader](endpoint::Request& r) { return beacon::ProcessHttp(*reader, r); }, Open, Body::None, Mode::None,
         asItIs});
    add(root, ctx,
        {method, "/cps/:id/:limit", "ProcessHttpCPS",
         [reader](endpoint::Request& r) { return beacon::ProcessHttpCPS(*reader, r); }, Open, Body::None, Mode::None,
         asItIs});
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
  auto authdata = router->group("/authdata", {auth::JWT(ctx)});
  for (const endpoint::Route& route : routeTable()) {
    if (route.group == endpoint::Group::Open) add(root, ctx, route);
  }
  addBeaconRoutes(root, ctx);
  root.GET("/swagger/*any", "Swagger", app::SwaggerHandler);
  for (const endpoint::Route& route : routeTable()) {
    if (route.group == endpoint::Group::Token) add(authdata, ctx, route);
  }

  if (*debug) listRoutes(out, *router);
  return router;
}

}  // namespace app
