/*
 * Runs the application in-process over a fresh test database and gives tests the means to call it.
 * Start-up goes from database to settings, context, router and listener, each built from the ones
 * before. The remaining helpers post JSON, rename a table's columns for a while, read query
 * results as text and check after each test that nothing is left running.
 */
#include "support/app_server.hpp"

#include <cstdio>

#include <stdexcept>

#include "app/routes.hpp"
#include "app/server.hpp"
#include "auth/tokens.hpp"

namespace testing_support {

setting::Settings AppServer::testSettings() {
  setting::Settings s;
  s.app.JwtSecret = testSecret;
  s.server.RunMode = "release";
  return s;
}

// A failure in any checked step throws. The database member is complete by then, so its destructor
// still runs and drops the schema.
AppServer::AppServer(const std::string& suite, const std::string& setup,
                     const std::function<void(setting::Settings&)>& adjust)
    : db_(suite) {
  if (!setup.empty()) db_.sql(setup);
  setting::Settings settings = testSettings();
  const db::Config account = db_.config();
  settings.database.User = account.user;
  settings.database.Password = account.password;
  settings.database.Host = account.host + ":" + std::to_string(account.port);
  settings.database.Name = account.name;
  // Runs once the account is filled in, so it can change that too, and before the settings are
  // moved into the context; later steps read them from there.
  if (adjust) adjust(settings);
  // The database settings reach the pool as they do in the server.
  auto database = core::databaseConfig(settings.database);
  if (!database) throw std::runtime_error(database.error());
  ctx_ = std::make_unique<core::AppContext>(std::move(settings), std::move(*database));
  ctx_->ids.emplace(std::move(*host::NewIdWorker(1)));
  auto router = app::InitRouter(*ctx_, out_.file());
  if (!router) throw std::runtime_error(router.error());
  server_ = std::make_unique<TestServer>(std::move(*router), ctx_->settings.server, app::uploadBodyMax(ctx_->settings));
}

// The listener goes first, because its routes refer to the context, which must outlive them.
AppServer::~AppServer() { server_.reset(); }

std::string AppServer::token(const std::string& username) {
  auto token = auth::GenerateToken(username, testSecret);
  if (!token) throw std::runtime_error(token.error());
  return *token;
}

nlohmann::json AppServer::postRaw(const std::string& path, const std::string& body, const std::string& token) const {
  auto c = client();
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("token", token);
  auto res = c.Post(path, headers, body, "application/json");
  if (!res) throw std::runtime_error("no answer from " + path);
  // Parsing without exceptions marks a body that is not JSON as discarded; it is then returned
  // wrapped with its HTTP status. For a JSON body the status is not reported.
  auto json = nlohmann::json::parse(res->body, nullptr, false);
  if (json.is_discarded()) return {{"httpStatus", res->status}, {"rawBody", res->body}};
  return json;
}

nlohmann::json AppServer::post(const std::string& path, const nlohmann::json& body, const std::string& token) const {
  return postRaw(path, body.dump(), token);
}

RespelledColumns::RespelledColumns(db::Pool& pool, std::string table, Renames renames)
    : pool_(pool), table_(std::move(table)), renames_(std::move(renames)) {
  rename(false);
}

RespelledColumns::~RespelledColumns() { rename(true); }

// Puts all pairs into one ALTER TABLE. The pair (id, ID) gives RENAME COLUMN id TO ID, and with
// back set, ID TO id.
void RespelledColumns::rename(bool back) {
  std::string sql = "ALTER TABLE `" + table_ + "`";
  const char* separator = " ";
  for (const auto& [from, to] : renames_) {
    sql += separator + ("RENAME COLUMN `" + (back ? to : from) + "` TO `" + (back ? from : to) + "`");
    separator = ", ";
  }
  auto done = pool_.exec(sql, {});
  // Recorded as a test failure rather than thrown, since this also runs from the destructor, where
  // an exception would end the process.
  EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message);
}

TextRows textRows(db::Pool& pool, const std::string& sql) {
  auto rs = pool.query(sql, {}, db::Delivery::Text);
  EXPECT_TRUE(rs) << sql << ": " << (rs ? "" : rs.error().message);
  TextRows out;
  for (const db::Row& row : rs ? rs->rows : std::vector<db::Row>{}) {
    std::vector<std::string> texts;
    for (const db::Value& v : row) {
      if (const auto* s = std::get_if<std::string>(&v)) {
        texts.push_back(*s);
      } else if (const auto* d = std::get_if<db::DateTime>(&v)) {
        char text[32];
        // A time of exactly midnight is taken for a plain date, so a DATETIME at 00:00:00 also
        // prints without its time.
        if (d->hour == 0 && d->minute == 0 && d->second == 0) {
          std::snprintf(text, sizeof text, "%04d-%02d-%02d", d->year, d->month, d->day);
        } else {
          std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d->year, d->month, d->day, d->hour,
                        d->minute, d->second);
        }
        texts.push_back(text);
      } else {
        // Relies on the Text delivery asked for above: a value held as a number would land here
        // too.
        texts.push_back("NULL");
      }
    }
    out.push_back(std::move(texts));
  }
  return out;
}

void AppSuite::TearDown() {
  // Background work is waited for first, so that a connection it still holds is not counted as one
  // left behind by a request.
  app->context().errorTexts.waitIdle();
  EXPECT_EQ(app->context().pool.stats().inUse, 0u);  // no request keeps a connection
}

}  // namespace testing_support
