#include "auth/users.hpp"

#include "auth/tokens.hpp"
#include "core/context.hpp"
#include "db/catalogue.hpp"
#include "host/digest.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "shapes/rows.hpp"

namespace auth {
namespace {

constexpr const char* checkUserSql = "SELECT id FROM `user` WHERE `username` = ? AND `password` = ? LIMIT 1";
constexpr const char* terminalSql = "SELECT * FROM  `tmr` WHERE `imei` = ?";
constexpr const char* terminalUserSql =
    "SELECT * FROM  `user` WHERE `username` = ? and `enable` >0 and pastureid = (SELECT pastureid FROM  tmr  WHERE "
    "imei = ?) ";
constexpr const char* recordLoginSql =
    "INSERT INTO emprecord (pastureid, imei, empid, empcode, empname, `TYPE`, recordtime) "
    "SELECT tmr.pastureid, tmr.imei, driver.id, driver.drivercode, driver.drivername, ?, NOW() "
    "FROM tmr JOIN driver ON driver.drivercode = ? AND driver.pastureid = tmr.pastureid WHERE tmr.imei = ?";
constexpr const char* userInfoSql = "SELECT * FROM  `user` WHERE `username` = ? and `enable` >0 ";
constexpr const char* userRolesSql =
    "SELECT r.`name`,r.`id` FROM `user` u  JOIN `role` r ON r.id=u.`roleid` WHERE r.`enable`>0  AND u.username=?";

constexpr size_t maxFieldLength = 100;

// The login body; a member of the wrong JSON type fails the binding.
struct LoginRequest {
  std::string username, password, imei;
  int64_t typein = 0;
};

std::optional<LoginRequest> bindLogin(const std::string& body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  LoginRequest login;
  for (const char* key : {"username", "password", "CaptchaKey", "imei", "pastureid"}) {
    auto it = json.find(key);
    if (it != json.end() && !it->is_null() && !it->is_string()) return std::nullopt;
  }
  for (const char* key : {"id", "role_id", "typein"}) {
    auto it = json.find(key);
    if (it != json.end() && !it->is_null() && !it->is_number_integer()) return std::nullopt;
  }
  auto text = [&](const char* key) { return json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : ""; };
  login.username = text("username");
  login.password = text("password");
  login.imei = text("imei");
  if (json.contains("typein") && json["typein"].is_number_integer()) login.typein = json["typein"].get<int64_t>();
  return login;
}

size_t characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Validation errors of the given fields, answered and logged; false when there were some.
bool validLengths(http::Context& c, std::initializer_list<std::pair<const char*, const std::string*>> fields) {
  std::vector<std::pair<std::string, std::string>> errors;
  for (const auto& [key, value] : fields) {
    if (characters(*value) > maxFieldLength) errors.emplace_back(key, "最长为100字符");
  }
  if (errors.empty()) return true;
  http::MarkErrors(errors);
  nlohmann::json data = nlohmann::json::array();
  for (const auto& [key, message] : errors) data.push_back({{"Key", key}, {"Message", message}});
  http::Response(c, 500, http::e::ERROR_ADD_FAIL, std::move(data));
  return false;
}

void badRequest(http::Context& c) { http::Response(c, 400, http::e::INVALID_PARAMS, nullptr); }

void answerToken(const core::AppContext& ctx, http::Context& c, const std::string& username) {
  auto token = GenerateToken(username, ctx.settings.app.JwtSecret);
  if (!token) {
    logging::Error("GenerateToken err:", token.error());
    http::Response(c, 500, http::e::ERROR_AUTH_TOKEN, token.error());
    return;
  }
  http::Response(c, 200, http::e::SUCCESS, {{"token", *token}});
}

}  // namespace

http::Handler JWT(const core::AppContext& ctx) {
  return [&ctx](http::Context& c) {
    const std::string token = c.request.get_header_value("token");
    int code = http::e::SUCCESS;
    Claims claims;
    if (token.empty()) {
      code = http::e::INVALID_PARAMS;
    } else if (auto parsed = ParseToken(token, ctx.settings.app.JwtSecret); !parsed) {
      code = parsed.error().onlyExpired() ? http::e::ERROR_AUTH_CHECK_TOKEN_TIMEOUT : http::e::ERROR_AUTH_CHECK_TOKEN_FAIL;
    } else {
      claims = std::move(*parsed);
    }
    if (code != http::e::SUCCESS) {
      c.json(200, {{"code", code}, {"msg", "登录超时"}, {"data", nullptr}});
      c.abort();
      return;
    }
    c.set("jwt_username", GetIdFromClaims("username", claims));
    c.next();
  };
}

std::expected<bool, std::string> Check(db::Pool& pool, const std::string& username, const std::string& password) {
  const db::Value params[] = {username, host::EncodeMD5(password)};
  auto rows = pool.query(checkUserSql, params, db::Delivery::Typed);
  if (!rows) return std::unexpected(rows.error().message);
  return !rows->rows.empty();
}

void Auth(core::AppContext& ctx, http::Context& c) {
  auto login = bindLogin(c.request.body);
  if (!login) return badRequest(c);
  if (!validLengths(c, {{"username", &login->username}, {"password", &login->password}})) return;
  auto exists = Check(ctx.pool, login->username, login->password);
  if (!exists) return http::Response(c, 500, http::e::ERROR_AUTH_CHECK_TOKEN_FAIL, exists.error());
  if (!*exists) return http::Response(c, 200, http::e::ERROR_AUTH, "用户名或密码错误");
  answerToken(ctx, c, login->username);
}

std::expected<void, std::string> CheckUserFace(db::Pool& pool, const std::string& username, const std::string& imei,
                                               int64_t typein) {
  db::Session session(pool);
  auto begun = session.begin();
  if (!begun) logging::Error("tx.Begin 事务启动失败__error:", begun.error().message);
  {
    const db::Value byImei[] = {imei};
    auto terminal = session.query(terminalSql, byImei, db::Delivery::Typed);
    if (!terminal) return std::unexpected(terminal.error().message);
    if (terminal->rows.empty()) return std::unexpected("TMR设备不存在");
    const db::Value byUser[] = {username, imei};
    auto user = session.query(terminalUserSql, byUser, db::Delivery::Typed);
    if (!user) return std::unexpected(user.error().message);
    if (user->rows.empty()) return std::unexpected("用户不存在");
  }
  // The login is recorded on its own, whatever becomes of the check's transaction.
  const db::Value record[] = {typein, username, imei};
  auto recorded = pool.exec(recordLoginSql, record);
  if (begun) (void)session.commit();
  if (!recorded) return std::unexpected(recorded.error().message);
  return {};
}

void AuthLogin(core::AppContext& ctx, http::Context& c) {
  auto login = bindLogin(c.request.body);
  if (!login) return badRequest(c);
  if (!validLengths(c, {{"username", &login->username}})) return;
  if (auto checked = CheckUserFace(ctx.pool, login->username, login->imei, login->typein); !checked) {
    return http::Response(c, 500, http::e::ERROR_AUTH_CHECK_TOKEN_FAIL, checked.error());
  }
  answerToken(ctx, c, login->username);
}

std::optional<nlohmann::json> GetUserInfo(db::Pool& pool, const std::string& username) {
  const db::Value byName[] = {username};
  auto users = pool.query(userInfoSql, byName, db::Delivery::Typed);
  if (!users || users->rows.empty()) return std::nullopt;
  nlohmann::json user = shapes::rowObject(*users, users->rows[0]);
  // A farm's table may spell it `Password`: the digest goes whatever the case.
  if (auto password = shapes::columnIgnoringCase(users->columns, "password")) {
    user.erase(users->columns[*password].name);
  }
  if (auto roles = pool.query(userRolesSql, byName, db::Delivery::Typed)) {
    nlohmann::json list = nlohmann::json::array();
    for (const db::Row& row : roles->rows) list.push_back(shapes::rowObject(*roles, row));
    user["role"] = std::move(list);
  }
  return user;
}

void GetUserinfo(core::AppContext& ctx, http::Context& c) {
  auto user = GetUserInfo(ctx.pool, c.get("jwt_username").value_or(""));
  http::Response(c, 200, http::e::SUCCESS, user ? std::move(*user) : nlohmann::json(nullptr));
}

void UserLogout(core::AppContext&, http::Context& c) {
  http::Response(c, 200, http::e::SUCCESS, {{"avatar", ""}, {"introduction", ""}, {"name", ""}});
}

}  // namespace auth
