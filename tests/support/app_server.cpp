#include "support/app_server.hpp"

#include <stdexcept>

#include "api/errmsg.hpp"
#include "app/routes.hpp"
#include "auth/tokens.hpp"
#include "db/catalogue.hpp"
#include "host/config.hpp"

namespace testing_support {

AppServer::AppServer(const std::string& suite, const std::string& setup) : db_(suite) {
  if (!setup.empty()) db_.sql(setup);
  setting::AppSetting.JwtSecret = testSecret;
  setting::ServerSetting.RunMode = "release";
  db::shutdown();
  db::setCatalogueOptions({false, false});
  if (auto init = db::SQLInit(db_.config(), false); !init) throw std::runtime_error(init.error().message);
  auto router = app::InitRouter(out_.file());
  if (!router) throw std::runtime_error(router.error());
  server_ = std::make_unique<TestServer>(std::move(*router));
}

AppServer::~AppServer() {
  server_.reset();
  db::shutdown();
}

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
  auto json = nlohmann::json::parse(res->body, nullptr, false);
  if (json.is_discarded()) return {{"httpStatus", res->status}, {"rawBody", res->body}};
  return json;
}

nlohmann::json AppServer::post(const std::string& path, const nlohmann::json& body, const std::string& token) const {
  return postRaw(path, body.dump(), token);
}

void AppSuite::TearDown() {
  api::waitForRegistrations();
  EXPECT_EQ(db::Engine().stats().inUse, 0u);  // no request keeps a connection
}

}  // namespace testing_support
