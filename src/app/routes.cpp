/*
 * Turns one static table of endpoints into a ready router. InitRouter installs the middleware,
 * settles the run mode and mounts the static files, then walks the table twice: Open rows go on
 * the root group, Token rows on the /authdata group behind the JWT check. Each row passes through
 * add, which hands it to endpoint::dispatch, so its body kind, transaction mode and wording travel
 * with its handler. The wordings are constants that rows share by name. Static files, beacon paths
 * and the API browser are registered outside the table, and the debug listing comes last because
 * it prints what has been registered by then.
 */
#include "app/routes.hpp"

#include "api/batch.hpp"
#include "api/custom_charts.hpp"
#include "api/import.hpp"
#include "api/provisioning.hpp"
#include "api/reads.hpp"
#include "api/trees.hpp"
#include "api/writes.hpp"
#include "app/admin.hpp"
#include "app/server.hpp"
#include "app/swagger.hpp"
#include "auth/users.hpp"
#include "beacon/beacon.hpp"
#include "core/context.hpp"
#include "endpoint/pipeline.hpp"
#include "files/files.hpp"
#include "http/envelope.hpp"
#include "http/middleware.hpp"
#include "http/static_files.hpp"
#include "inventory/inventory.hpp"
#include "nutrition/nutrition.hpp"
#include "operators/operators.hpp"
#include "partner/partner.hpp"
#include "plans/plans.hpp"
#include "reports/reports.hpp"

namespace app {
namespace {

// The framework's modes change only its own diagnostic output: debug lists the routes at start.
std::expected<bool, std::string> debugMode(const std::string& runMode) {
  // An empty RunMode counts as debug, so a configuration that leaves it out gets the route listing
  // at start.
  if (runMode.empty() || runMode == "debug") return true;
  // Both names give a plain false, which is a valid answer and not an error. Nothing in this
  // function tells the two apart.
  if (runMode == "release" || runMode == "test") return false;
  // The comparison is exact, so "Release" with a capital ends here too. The text travels up
  // through InitRouter to run, which hands it to host::fatal, so a misspelt mode is reported
  // before a listener opens.
  return std::unexpected("mode unknown: " + runMode + " (available mode: debug release test)");
}

// Prints the routes the router holds at the moment of the call. A route registered afterwards
// would be missing from the listing, so the call belongs after the last registration.
void listRoutes(std::FILE* out, const http::Router& router) {
  for (const auto& route : router.routes()) {
    std::fprintf(out, "[debug] %-7s %-40s --> %s\n", route.method.c_str(), route.path.c_str(), route.name.c_str());
  }
}

// The folders are joined to `base` as plain text, so `base` carries no closing slash: "/srv/farm"
// gives "/srv/farm/dist/static". InitRouter passes the settings' CurrentPath.
void mountStatic(http::Router& r, const std::string& base) {
  auto& root = r.root();
  // A route belongs to one method, so HEAD has to be registered beside GET. Five paths for two
  // methods make ten routes.
  for (const char* method : {"GET", "HEAD"}) {
    root.handle(method, "/static/*filepath", "static", http::serveDirectory(base + "/dist/static"));
    root.handle(method, "/", "index", http::serveFile(base + "/dist/index.html"));
    root.handle(method, "/favicon.ico", "favicon", http::serveFile(base + "/dist/favicon.ico"));
    // /file is a second way into a folder that the next mount also covers: uploads/file/a.png
    // answers under /file/a.png and under /uploads/file/a.png. Both mounts pass Origin::Uploaded,
    // so that the same file is treated alike on either path; the files under dist are served with
    // the default origin.
    root.handle(method, "/file/*filepath", "file",
                http::serveDirectory(base + "/uploads/file", http::Origin::Uploaded));
    root.handle(method, "/uploads/*filepath", "uploads",
                http::serveDirectory(base + "/uploads", http::Origin::Uploaded));
  }
}

using endpoint::Body;
using endpoint::Mode;
using endpoint::Wait;
using endpoint::Group::Open;
using endpoint::Group::Token;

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
// Equal to treeWording in its values but separate in name, so the answers of the charts can change
// without touching the trees. The dashboards and /exesql use it as well.
constexpr Wording chartWording{.unknownData = "null"};
// ExecDataByConfig: database texts, and a body that cannot be read, through err_msg.
constexpr Wording batchWording{.translate = true};
// Texts as they are.
constexpr Wording asItIs{};
// Loading plans. Hand edits answer failures Response(500, 500, text) and a
// body or record they cannot read Response(400, 400, text); adding a load
// answers an unreadable record with 500 as well, and only a missing shift with 400.
constexpr Form planFailure{.status = 500};
// planFailure sets the status alone and takes code 500 from the defaults of Form. Here both have
// to be written: with only .status = 400 a refusal would go out as HTTP 400 carrying code 500.
constexpr Form planRefusal{.status = 400, .code = 400};
// There is no beginTag or commitTag because the routes that add a load run with Mode::None, so
// they have no transaction of the route whose begin or commit could fail. .badBody is left unset
// on purpose of the rule above: only .validation leads to the 400 form.
constexpr Wording loadAdd{.failure = planFailure, .validation = planRefusal, .bodyTag = "AddLpplan-error-1: "};
// The same forms as loadAdd. Only the prefix differs, and it tells from the text of a failure
// which of the two endpoints answered.
constexpr Wording loadAddDay{.failure = planFailure, .validation = planRefusal, .bodyTag = "AddLpplanDay-error-1: "};
// Used with Mode::One, so begin and commit have tags of their own: a text starting with
// "UpdateLpplan-error-3: " comes from the commit.
constexpr Wording loadEdit{
    .failure = planFailure, .beginTag = "UpdateLpplan-error-1: ", .commitTag = "UpdateLpplan-error-3: "};
// The three tags belong to what happens around the handler: reading the body, opening the
// transaction and committing it. Clients see these prefixes in the failure text, so they are part
// of the answer and not just log wording.
constexpr Wording trains{.failure = planFailure,
                         .badBody = planRefusal,
                         .bodyTag = "UpdateTrains-error-1: ",
                         .beginTag = "UpdateTrains-error-2: ",
                         .commitTag = "UpdateTrains-error-2: "};
// Body, begin and commit are numbered 1, 2 and 3 here, so the number alone names the step that
// failed.
constexpr Wording trainsDay{.failure = planFailure,
                            .badBody = planRefusal,
                            .bodyTag = "UpdateTrainsDay-error-1: ",
                            .beginTag = "UpdateTrainsDay-error-2: ",
                            .commitTag = "UpdateTrainsDay-error-3: "};
// The numbers need not be consecutive: begin is 2 and commit is 4, and this wording gives no text
// the number 3. Renumbering them would change what clients receive.
constexpr Wording lineDelete{.failure = planFailure,
                             .badBody = planRefusal,
                             .bodyTag = "DelLpplandtl-error-1: ",
                             .beginTag = "DelLpplandtl-error-2: ",
                             .commitTag = "DelLpplandtl-error-4: "};
// The day variant has its commit at 3, where lineDelete has it at 4, so the two wordings cannot be
// merged by swapping the name in the prefix.
constexpr Wording lineDeleteDay{.failure = planFailure,
                                .badBody = planRefusal,
                                .bodyTag = "DelLpplandtlDay-error-1: ",
                                .beginTag = "DelLpplandtlDay-error-2: ",
                                .commitTag = "DelLpplandtlDay-error-3: "};
// Begin is 2 and commit is 6; the numbers 3 to 5 are not set by this wording.
constexpr Wording lineRestore{.failure = planFailure,
                              .badBody = planRefusal,
                              .bodyTag = "RestoreLpplandtl-error-1: ",
                              .beginTag = "RestoreLpplandtl-error-2: ",
                              .commitTag = "RestoreLpplandtl-error-6: "};
constexpr Wording lineRestoreDay{.failure = planFailure,
                                 .badBody = planRefusal,
                                 .bodyTag = "RestoreLpplandtlDay-error-1: ",
                                 .beginTag = "RestoreLpplandtl-error-2: ",
                                 .commitTag = "RestoreLpplandtl-error-6: "};
// The lines of one load: the error as data of Response(200, 500, …).
constexpr Wording lineList{};
// The drop-plan view: Response(200, 500, null).
constexpr Wording dropPlanView{.failure = {.data = Form::Data::Null}};
// Generation: Response(200, 500, false); a pasture already generating answers with its text.
constexpr Wording generation{.failure = {.data = Form::Data::False}, .validation = Form{}};

// The domain modules' endpoints.
// Feed inventory: a request the routes refuse is HTTP 400 with code 400 and
// the reason; a database failure Response(200, 500, text).
constexpr Wording stockWording{.badBody = planRefusal, .validation = planRefusal};
// The dashboard charts: a statement that fails is HTTP 500.
constexpr Wording dashboardChart{.failure = {.status = 500}};
// Operator accuracy: a failed statement as the charts answer it; a request
// without a valid pasture, range or operator is HTTP 400 with code 400 and the
// reason, as the feed inventory refuses one.
constexpr Wording operatorFigures{.failure = {.status = 500}, .validation = planRefusal};
// The ration judgement: texts through err_msg; data it cannot read is a bare 500.
constexpr Wording rationJudgement{.translate = true};
// Several files under their own names: every failure is code ERROR_IMPORT_FAIL.
constexpr Wording ownNames{.failure = {.code = http::e::ERROR_IMPORT_FAIL}};
// A picture removed by a statement named in the body: an unknown statement is success with null.
constexpr Wording pictureRemoval{.unknownData = "null"};
// The logins: a failure is HTTP 500 with code ERROR_AUTH_CHECK_TOKEN_FAIL, a
// body that does not bind HTTP 400 without data; a wrong password is ERROR_AUTH.
constexpr Form unboundLogin{.status = 400, .code = http::e::INVALID_PARAMS, .data = Form::Data::Null};
// The form for .validation sets only the code, so its status stays at the default of 200. A wrong
// password therefore arrives as HTTP 200 with ERROR_AUTH in the envelope, and a client has to look
// at the code, while a failed login check is HTTP 500 and an unbound body HTTP 400.
constexpr Wording passwordLogin{.failure = {.status = 500, .code = http::e::ERROR_AUTH_CHECK_TOKEN_FAIL},
                                .badBody = unboundLogin,
                                .validation = Form{.code = http::e::ERROR_AUTH}};
// Differs from passwordLogin only in having no form for .validation. Its failures and unbound
// bodies are answered the same way.
constexpr Wording terminalLogin{.failure = {.status = 500, .code = http::e::ERROR_AUTH_CHECK_TOKEN_FAIL},
                                .badBody = unboundLogin};

// Every route but the static files, the API browser and the beacon's: method,
// path, handler name, handler, group, body, transaction mode and wording.
const std::vector<endpoint::Route>& routeTable() {
  // Built once, on the first call, and kept until the process ends, so both passes of InitRouter
  // see the same rows. Paths of Token rows are relative to /authdata: "/health" answers at
  // /authdata/health, while the Open row "/auth" stays as written. A handler may serve several
  // paths, as auth::Auth does for /auth and /manage/api/login, and the name is a label that need
  // not match the path: /Updatechart is listed as Createchart. Rows that name no Wait take the
  // default of endpoint::Route.
  static const std::vector<endpoint::Route> table{
      {"POST", "/auth", "Auth", auth::Auth, Open, Body::None, Mode::None, passwordLogin},
      {"POST", "/authlogin", "AuthLogin", auth::AuthLogin, Open, Body::None, Mode::Manual, terminalLogin},
      {"POST", "/manage/api/login", "Auth", auth::Auth, Open, Body::None, Mode::None, passwordLogin},
      {"POST", "/getopenid/:code", "GetOpenID", partner::GetOpenID, Open, Body::None, Mode::None, asItIs},
      {"POST", "/thi/GetDataByName", "GetDataByName", api::GetDataByNameThi, Open, Body::Json, Mode::One, byName},
      {"POST", "/thi/PostDataByName", "PostDataByName", api::PostDataByNameThi, Open, Body::Json, Mode::One, byName},
      {"POST", "/customreport/createchart", "Createchart", api::Createchart, Open, Body::Json, Mode::One, chartWording,
       Wait::Long},
      {"POST", "/customreport/PostDataByName", "PostDataByName", api::PostDataByNameThi, Open, Body::Json, Mode::One,
       byName},
      {"POST", "/rolemenus", "GetRecuDataByName", api::GetRecuDataByName, Token, Body::Json, Mode::None, treeWording},
      {"GET", "/userinfo", "GetUserinfo", auth::GetUserinfo, Token, Body::None, Mode::None, asItIs},
      {"GET", "/health", "GetHealth", app::GetHealth, Token, Body::None, Mode::None, asItIs},
      {"POST", "/logout", "UserLogout", auth::UserLogout, Token, Body::None, Mode::None, asItIs},
      {"POST", "/GetRecuDataByName", "GetRecuDataByName", api::GetRecuDataByName, Token, Body::Json, Mode::None,
       treeWording},
      {"POST", "/GetDataByName", "GetDataByName", api::GetDataByName, Token, Body::Json, Mode::One, byName},
      {"POST", "/GetDataBySqlIN", "GetDataBySqlIN", api::GetDataBySqlIN, Token, Body::Json, Mode::One, byName},
      {"POST", "/GetDataByNames", "GetDataByNames", api::GetDataByNames, Token, Body::Json, Mode::None, byName},
      {"POST", "/PostDataByName", "PostDataByName", api::PostDataByName, Token, Body::Json, Mode::One, byName},
      {"POST", "/PostDataByNames", "PostDataByNames", api::PostDataByNames, Token, Body::Json, Mode::None, byName},
      {"POST", "/UpdateDataRelation", "UpdateDataRelation", api::UpdateDataRelation, Token, Body::Json, Mode::One,
       asItIs},
      {"POST", "/GetDataByNameForm", "GetDataByNameForm", api::GetDataByNameForm, Token, Body::None, Mode::None,
       byForm},
      {"POST", "/PostDataByNameForm", "PostDataByNameForm", api::PostDataByNameForm, Token, Body::None, Mode::None,
       byForm},
      {"POST", "/GetUpkeepPlan", "GetUpkeepPlan", api::GetUpkeepPlan, Token, Body::Json, Mode::One, treeWording},
      {"POST", "/GetArrList", "GetArrList", api::GetArrList, Token, Body::Json, Mode::One, treeWording},
      {"POST", "/ExecDataByConfig", "ExecDataByConfig", api::ExecDataByConfig, Token, Body::None, Mode::One,
       batchWording},
      {"POST", "/testdata", "TestData", api::TestData, Token, Body::JsonOrEmpty, Mode::None, asItIs},
      {"POST", "/Testpartitions", "Testpartitions", api::Testpartitions, Token, Body::None, Mode::None, asItIs,
       Wait::Long},
      {"POST", "/GetRJSBData", "GetRJSBData", api::GetRJSBData, Token, Body::Json, Mode::One, treeWording},
      {"POST", "/PostRJSBData", "PostRJSBData", api::PostRJSBData, Token, Body::None, Mode::One, feedingRecords},
      {"POST", "/PostRJSBDatas", "PostRJSBDatas", api::PostRJSBDatas, Token, Body::None, Mode::One, feedingRecords},
      {"POST", "/summary", "GetSummary", api::GetSummary, Token, Body::Json, Mode::One, byName},
      // loading plans
      {"POST", "/autogeneration", "Autogeneration", plans::Autogeneration, Token, Body::JsonOrEmpty, Mode::Manual,
       generation, Wait::Long},
      {"POST", "/spillage", "GetSpillage", plans::GetSpillage, Token, Body::JsonOrEmpty, Mode::None, dropPlanView},
      {"POST", "/spillage/day", "GetSpillageDay", plans::GetSpillageDay, Token, Body::JsonOrEmpty, Mode::None,
       dropPlanView},
      {"POST", "/trains", "UpdateTrains", plans::UpdateTrains, Token, Body::Json, Mode::One, trains},
      {"POST", "/trains/day", "UpdateTrainsDay", plans::UpdateTrainsDay, Token, Body::Json, Mode::One, trainsDay},
      {"POST", "/lpplan/edit", "UpdateLpplan", plans::UpdateLpplan, Token, Body::JsonOrEmpty, Mode::One, loadEdit},
      {"POST", "/lpplan/add", "AddLpplan", plans::AddLpplan, Token, Body::Json, Mode::None, loadAdd},
      {"POST", "/lpplandtl/add/day", "AddLpplanDay", plans::AddLpplanDay, Token, Body::Json, Mode::None, loadAddDay},
      {"POST", "/lpplandtl", "GetLpplandtl", plans::GetLpplandtl, Token, Body::JsonOrEmpty, Mode::None, lineList},
      {"POST", "/lpplandtl/day", "GetLpplandtlDay", plans::GetLpplandtlDay, Token, Body::JsonOrEmpty, Mode::None,
       lineList},
      {"POST", "/lpplandtl/del", "DelLpplandtl", plans::DelLpplandtl, Token, Body::Json, Mode::One, lineDelete},
      {"POST", "/lpplandtl/del/day", "DelLpplandtlDay", plans::DelLpplandtlDay, Token, Body::Json, Mode::One,
       lineDeleteDay},
      {"POST", "/lpplandtl/restore", "RestoreLpplandtl", plans::RestoreLpplandtl, Token, Body::Json, Mode::One,
       lineRestore},
      {"POST", "/lpplandtl/restore/day", "RestoreLpplandtlDay", plans::RestoreLpplandtlDay, Token, Body::Json,
       Mode::One, lineRestoreDay},
      // reports
      {"POST", "/ImportExcel", "ImportExcel", api::ImportExcel, Token, Body::Files, Mode::Manual, asItIs, Wait::Long},
      {"POST", "/upload/:id/:name", "UploadFile", files::UploadFile, Token, Body::Files, Mode::None, asItIs},
      {"POST", "/uploads", "UploadFiles", files::UploadFiles, Token, Body::Files, Mode::None, ownNames},
      {"POST", "/uploaderimage", "UploaderImage", files::UploaderImage, Token, Body::Files, Mode::None, asItIs},
      {"POST", "/uploaderTmrImage", "UploaderTmrImage", files::UploaderTmrImage, Token, Body::Files, Mode::None,
       asItIs},
      {"POST", "/removeimage", "RemovePicByName", files::RemovePicByName, Token, Body::JsonOrEmpty, Mode::None,
       pictureRemoval},
      {"GET", "/getthumbnailimage/:filename", "GetThumbnailImage", files::GetThumbnailImage, Token, Body::None,
       Mode::None, asItIs},
      {"POST", "/getoriginimage/:filename", "GetOriginImage", files::GetOriginImage, Token, Body::None, Mode::None,
       asItIs},
      {"GET", "/getfileraw/:filename", "GetFileRaw", files::GetFileRaw, Token, Body::None, Mode::None, asItIs},
      {"GET", "/downloadfile/:filename", "DownloadFile", files::DownloadFile, Token, Body::None, Mode::None, asItIs},
      {"POST", "/removefile/:id", "RemoveFileByName", files::RemoveFileByName, Token, Body::None, Mode::One, asItIs},
      {"POST", "/Createchart", "Createchart", api::Createchart, Token, Body::Json, Mode::One, chartWording, Wait::Long},
      {"POST", "/Updatechart", "Createchart", api::Createchart, Token, Body::Json, Mode::One, chartWording, Wait::Long},
      {"POST", "/exesql", "ExecSQL", api::ExecSQL, Token, Body::Json, Mode::One, chartWording, Wait::Long},
      {"POST", "/Createdashboard", "Updatedashboard", api::Updatedashboard, Token, Body::Json, Mode::One, chartWording},
      {"POST", "/Updatedashboard", "Updatedashboard", api::Updatedashboard, Token, Body::Json, Mode::One, chartWording},
      {"POST", "/Dashboards", "Dashboards", api::Dashboards, Token, Body::Json, Mode::One, chartWording, Wait::Long},
      {"POST", "/GetReportform", "GetReportform", reports::GetReportform, Token, Body::JsonOrEmpty, Mode::One, asItIs,
       Wait::Long},
      {"POST", "/chart/feedEffMR", "GetFeedEffMR", reports::GetFeedEffMR, Token, Body::JsonOrEmpty, Mode::Manual,
       dashboardChart, Wait::Long},
      {"POST", "/chart/feedEffSL", "GetFeedEffSL", reports::GetFeedEffSL, Token, Body::JsonOrEmpty, Mode::Manual,
       dashboardChart, Wait::Long},
      {"POST", "/chart/feedEffHL", "GetFeedEffHL", reports::GetFeedEffHL, Token, Body::JsonOrEmpty, Mode::Manual,
       dashboardChart, Wait::Long},
      {"POST", "/chart/feedEffZH", "GetFeedEffZH", reports::GetFeedEffZH, Token, Body::JsonOrEmpty, Mode::Manual,
       dashboardChart, Wait::Long},
      {"POST", "/chart/feedEffCBFT", "GetFeedEffCBFT", reports::GetFeedEffCBFT, Token, Body::JsonOrEmpty, Mode::Manual,
       dashboardChart, Wait::Long},
      {"POST", "/chart/accuracyAllFT", "GetAccuracyAllFT", reports::GetAccuracyAllFT, Token, Body::JsonOrEmpty,
       Mode::Manual, dashboardChart, Wait::Long},
      {"POST", "/chart/accuracyAllJH", "GetAccuracyAllJH", reports::GetAccuracyAllJH, Token, Body::JsonOrEmpty,
       Mode::Manual, dashboardChart, Wait::Long},
      {"POST", "/chart/accuracyAllNQ", "GetAccuracyAllNQ", reports::GetAccuracyAllNQ, Token, Body::JsonOrEmpty,
       Mode::Manual, dashboardChart, Wait::Long},
      {"POST", "/chart/accuracyAllCC", "GetAccuracyAllCC", reports::GetAccuracyAllCC, Token, Body::JsonOrEmpty,
       Mode::Manual, dashboardChart, Wait::Long},
      {"POST", "/chart/accuracyAllHL", "GetAccuracyAllHL", reports::GetAccuracyAllHL, Token, Body::JsonOrEmpty,
       Mode::Manual, dashboardChart, Wait::Long},
      {"POST", "/chart/accuracyAllLS", "GetAccuracyAllLS", reports::GetAccuracyAllLS, Token, Body::JsonOrEmpty,
       Mode::Manual, dashboardChart, Wait::Long},
      {"POST", "/chart/accuracyAllQX", "GetAccuracyAllQX", reports::GetAccuracyAllQX, Token, Body::JsonOrEmpty,
       Mode::Manual, dashboardChart, Wait::Long},
      // operator accuracy
      {"POST", "/operators/ranking", "GetOperatorRanking", operators::GetOperatorRanking, Token, Body::JsonOrEmpty,
       Mode::One, operatorFigures, Wait::Long},
      {"POST", "/operators/detail", "GetOperatorDetail", operators::GetOperatorDetail, Token, Body::JsonOrEmpty,
       Mode::One, operatorFigures, Wait::Long},
      // feed inventory
      {"POST", "/stock/add", "AddStock", inventory::AddStock, Token, Body::Json, Mode::One, stockWording},
      {"POST", "/stock/list", "ListStock", inventory::ListStock, Token, Body::JsonOrEmpty, Mode::One, stockWording},
      {"POST", "/stock/projection", "GetStockProjection", inventory::GetStockProjection, Token, Body::JsonOrEmpty,
       Mode::One, stockWording, Wait::Long},
      // ration nutrition
      {"POST", "/GETNurJudge", "GETNurJudge", nutrition::GETNurJudge, Token, Body::JsonOrEmpty, Mode::One,
       rationJudgement, Wait::Long},
      {"POST", "/GETNurJudgeRport", "GETNurJudgeRport", nutrition::GETNurJudgeRport, Token, Body::JsonOrEmpty,
       Mode::One, rationJudgement, Wait::Long},
      // partner platform
      {"POST", "/getDorm", "GetDorm", partner::GetDorm, Token, Body::None, Mode::Manual, asItIs},
  };
  return table;
}

// Registers one row on the group it is given and does not look at route.group itself; choosing the
// group is the caller's task. `route` may be a temporary, as in addBeaconRoutes, that is gone when
// this call returns, so the handler built here must not keep a reference to it.
void add(http::Router::Group& group, core::AppContext& ctx, const endpoint::Route& route) {
  // Only Body::Files raises the size limit. Rows with Body::None get the plain limit like the JSON
  // ones, so a new route that takes files has to be declared Body::Files to receive more than
  // that.
  group.handle(route.method, route.path, route.name, endpoint::dispatch(ctx, route),
               route.body == Body::Files ? http::BodySize::Upload : http::BodySize::Plain);
}

// Beacon positioning exists only with the receiver's serial port configured.
// The reader lives as long as the routes that share it.
void addBeaconRoutes(http::Router::Group& root, core::AppContext& ctx) {
  // Returns before a Reader is made: without a port name there is no reader and neither path
  // exists in the router.
  if (ctx.settings.comm.PortName.empty()) return;
  // One reader serves four handlers, two paths for GET and POST each. Every handler holds a copy
  // of this pointer, so the reader outlives this function and is destroyed when the last handler
  // goes.
  auto reader = std::make_shared<beacon::Reader>(ctx.settings.comm.PortName, ctx.settings.comm.FrameWait,
                                                 ctx.settings.comm.FrameQueueMax);
  for (const char* method : {"GET", "POST"}) {
    // The lambda captures the pointer by value; a reference would dangle as soon as this function
    // returns, long before the first request. The row skips the table and goes straight to the
    // root group, so its path is used without a prefix.
    add(root, ctx,
        {method, "/comm/:id/:x/:y/", "ProcessHttp",
         [reader](endpoint::Request& r) { return beacon::ProcessHttp(*reader, r); }, Open, Body::None, Mode::None,
         asItIs});
    // Works on the same reader as the path above. This pattern has two parameters and no closing
    // slash, as in /cps/7/20, whereas the other ends in one, as in /comm/7/120/45/.
    add(root, ctx,
        {method, "/cps/:id/:limit", "ProcessHttpCPS",
         [reader](endpoint::Request& r) { return beacon::ProcessHttpCPS(*reader, r); }, Open, Body::None, Mode::None,
         asItIs});
  }
}

}  // namespace

// The order of the steps matters: middleware first, then the mode, the routes, and the listing at
// the end. On an unknown mode the unfinished router is destroyed with its unique_ptr and the
// caller gets only the message.
std::expected<std::unique_ptr<http::Router>, std::string> InitRouter(core::AppContext& ctx, std::FILE* out) {
  // The body limits are computed from the settings once, here. BodyMaxSize counts in units of 1 <<
  // 20 bytes and is raised to at least 1: a setting of 8 allows 8388608 bytes, and 0 or a negative
  // value still allows 1048576. The upload limit is the larger of the file and image maximums plus
  // 1048576 bytes.
  auto router = std::make_unique<http::Router>(bodyLimits(ctx.settings));
  // All five middlewares are added before the first route and before the /authdata group is made,
  // so no route is registered ahead of them. Put a new one in this block too.
  router->use(http::middleware::urlPrinter(out));
  router->use(http::middleware::contextKeysLogger(out));
  router->use(http::middleware::accessLogger(out));
  router->use(http::middleware::cors(ctx.settings.server.CorsOrigins));
  router->use(http::middleware::recovery());

  auto debug = debugMode(ctx.settings.server.RunMode);
  // This asks whether the mode was recognised, not whether debug is off. For "release" the
  // expected holds false, yet !debug is false and building goes on; the value itself is read as
  // *debug at the end.
  if (!debug) return std::unexpected(debug.error());

  mountStatic(*router, ctx.settings.CurrentPath);
  auto& root = router->root();
  // The prefix and the JWT check belong to the group, so each route added to it gets both. For a
  // row of the table, its Group value is thus what decides whether a request needs a token.
  auto authdata = router->group("/authdata", {auth::JWT(ctx)});
  // The first of two passes over the table. Because each pass picks its own rows, the table can be
  // ordered by subject, with Open and Token rows in any sequence.
  for (const endpoint::Route& route : routeTable()) {
    // This test and its counterpart below have to cover every value of Group between them: a row
    // matching neither would be left out without a message.
    if (route.group == endpoint::Group::Open) add(root, ctx, route);
  }
  // Stands outside the loops because these routes depend on the configuration and carry a reader,
  // which a static table could not hold per router.
  addBeaconRoutes(root, ctx);
  // Registered directly, not through add: the handler gets no endpoint::dispatch around it, hence
  // no transaction mode, body kind or wording.
  root.GET("/swagger/*any", "Swagger", app::SwaggerHandler);
  // The second pass puts the remaining rows under the prefix. That keeps equal names apart:
  // "/GetDataByName" becomes /authdata/GetDataByName, while the Open row /thi/GetDataByName was
  // registered on the root.
  for (const endpoint::Route& route : routeTable()) {
    if (route.group == endpoint::Group::Token) add(authdata, ctx, route);
  }

  // True for "debug" and for an empty RunMode. It runs after the last registration, so the listing
  // is complete, and goes to the same `out` as the loggers.
  if (*debug) listRoutes(out, *router);
  // The pointer moves into the expected, so the caller owns the router and must keep it alive
  // while the servers it is mounted on are serving; run holds it in a local for that.
  return router;
}

}  // namespace app
