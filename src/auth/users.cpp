#include "auth/users.hpp"

#include "auth/tokens.hpp"
#include "core/context.hpp"
#include "db/catalogue.hpp"
#include "host/digest.hpp"
#include "host/json_reader.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "shapes/rows.hpp"

namespace auth {

using namespace endpoint;  // the toolkit every endpoint is written with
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
  auto read = host::readJson(body);
  if (!read || !read->is_object()) return std::nullopt;
  const nlohmann::json& json = *read;
  LoginRequest login;
  for (const char* key : {"username", "password", "CaptchaKey", "imei", "pastureid"}) {
    auto it = json.find(key);
    if (it != json.end() && !it->is_null() && !it->is_string()) return std::nullopt;
  }
  for (const char* key : {"id", "role_id", "typein"}) {
    auto it = json.find(key);
    if (it != json.end() && !it->is_null() && !it->is_number_integer()) return std::nullopt;
  }
  auto text = [&](const char* key) {
    return json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : "";
  };
  login.username = text("username");
  login.password = text("password");
  login.imei = text("imei");
  if (json.contains("typein") && json["typein"].is_number_integer()) login.typein = json["typein"].get<int64_t>();
  return login;
}

size_t characters(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A body that does not bind is answered in the wording's bad-body form (no text).
Failure unbound() { return Failure::badBody("the login does not bind"); }

// The refusal of the fields that are too long, each named with its message
// (and logged); nothing when all fit.
std::optional<Answer> lengthRefusal(std::initializer_list<std::pair<const char*, const std::string*>> fields) {
  std::vector<std::pair<std::string, std::string>> errors;
  for (const auto& [key, value] : fields) {
    if (characters(*value) > maxFieldLength) errors.emplace_back(key, "最长为100字符");
  }
  if (errors.empty()) return std::nullopt;
  http::MarkErrors(errors);
  nlohmann::json data = nlohmann::json::array();
  for (const auto& [key, message] : errors) data.push_back({{"Key", key}, {"Message", message}});
  return Envelope{500, http::e::ERROR_ADD_FAIL, std::move(data)};
}

// A login's answer: the user's token.
Answer tokenFor(const core::AppContext& ctx, const std::string& username) {
  auto token = GenerateToken(username, ctx.settings.app.JwtSecret);
  if (!token) {
    logging::Error("GenerateToken err:", token.error());
    return Envelope{500, http::e::ERROR_AUTH_TOKEN, token.error()};
  }
  return Envelope{200, http::e::SUCCESS, nlohmann::json{{"token", *token}}};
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
      code =
          parsed.error().onlyExpired() ? http::e::ERROR_AUTH_CHECK_TOKEN_TIMEOUT : http::e::ERROR_AUTH_CHECK_TOKEN_FAIL;
    } else {
      claims = std::move(*parsed);
    }
    if (code != http::e::SUCCESS) {
      endpoint::render(c, endpoint::Raw{200, {{"code", code}, {"msg", "登录超时"}, {"data", nullptr}}});
      c.abort();
      return;
    }
    c.set("jwt_username", GetIdFromClaims("username", claims));
    c.next();
  };
}

std::expected<bool, db::Error> Check(db::Pool& pool, const std::string& username, const std::string& password) {
  const db::Value params[] = {username, host::EncodeMD5(password)};
  auto rows = pool.query(checkUserSql, params, db::Delivery::Typed);
  if (!rows) return std::unexpected(rows.error());
  return !rows->rows.empty();
}

Result Auth(Request& r) {
  auto login = bindLogin(r.http.request.body);
  if (!login) return std::unexpected(unbound());
  if (auto refused = lengthRefusal({{"username", &login->username}, {"password", &login->password}})) {
    return std::move(*refused);
  }
  auto exists = Check(r.ctx.pool, login->username, login->password);
  if (!exists) return std::unexpected(Failure::database(exists.error()));
  if (!*exists) return std::unexpected(Failure::validation("用户名或密码错误"));
  return tokenFor(r.ctx, login->username);
}

std::expected<void, Failure> CheckUserFace(db::Session& session, db::Pool& pool, const std::string& username,
                                           const std::string& imei, int64_t typein) {
  auto checked = transaction(session, "AuthLogin", [&]() -> std::expected<void, Failure> {
    const db::Value byImei[] = {imei};
    auto terminal = session.query(terminalSql, byImei, db::Delivery::Typed);
    if (!terminal) return std::unexpected(Failure::database(terminal.error()));
    if (terminal->rows.empty()) return std::unexpected(Failure::validation("TMR设备不存在"));
    const db::Value byUser[] = {username, imei};
    auto user = session.query(terminalUserSql, byUser, db::Delivery::Typed);
    if (!user) return std::unexpected(Failure::database(user.error()));
    if (user->rows.empty()) return std::unexpected(Failure::validation("用户不存在"));
    return {};
  });
  if (!checked) return checked;
  // The login is recorded on a connection of its own, outside the check's transaction.
  const db::Value record[] = {typein, username, imei};
  if (auto recorded = pool.exec(recordLoginSql, record); !recorded) {
    return std::unexpected(Failure::database(recorded.error()));
  }
  return {};
}

Result AuthLogin(Request& r) {
  auto login = bindLogin(r.http.request.body);
  if (!login) return std::unexpected(unbound());
  if (auto refused = lengthRefusal({{"username", &login->username}})) return std::move(*refused);
  if (auto checked = CheckUserFace(r.session, r.ctx.pool, login->username, login->imei, login->typein); !checked) {
    return std::unexpected(checked.error());
  }
  return tokenFor(r.ctx, login->username);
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

Result GetUserinfo(Request& r) {
  auto user = GetUserInfo(r.ctx.pool, r.user());
  return Envelope{200, http::e::SUCCESS, user ? std::move(*user) : nlohmann::json(nullptr)};
}

Result UserLogout(Request&) {
  return Envelope{200, http::e::SUCCESS, nlohmann::json{{"avatar", ""}, {"introduction", ""}, {"name", ""}}};
}

}  // namespace auth
