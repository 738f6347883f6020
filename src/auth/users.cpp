#include "auth/users.hpp"

#include <strings.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "auth/passwords.hpp"
#include "auth/throttle.hpp"
#include "auth/tokens.hpp"
#include "core/context.hpp"
#include "db/catalogue.hpp"
#include "host/console.hpp"
#include "host/digest.hpp"
#include "host/json_reader.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"

namespace auth {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

constexpr const char* userRowsSql = "SELECT id, `password`, `enable` FROM `user` WHERE `username` = ?";
constexpr const char* upgradeSql = "UPDATE `user` SET `password` = ? WHERE id = ? AND `password` = ?";
constexpr const char* passwordWidthSql =
    "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'user' AND COLUMN_NAME = 'password'";
// Whether every row of the name is disabled (NULL: no such user), and whether the token was ended.
constexpr const char* tokenStateSql =
    "SELECT (SELECT MAX(`enable`) FROM `user` WHERE `username` = ?), "
    "(SELECT COUNT(*) FROM revokedtoken WHERE tokenhash = ?)";
constexpr const char* revokeSql = "INSERT IGNORE INTO revokedtoken (tokenhash, username, expiresat) VALUES (?, ?, ?)";
constexpr const char* forgetRevokedSql = "DELETE FROM revokedtoken WHERE expiresat < ?";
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

// Every refused login answers the same, whatever the cause (wrong password,
// unknown or disabled user, unknown terminal, too many failures); the log
// line says which it was.
constexpr const char* refusedPassword = "用户名或密码错误";
constexpr const char* refusedTerminal = "TMR设备或用户不存在";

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

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool isLoopback(const std::string& address) {
  return address == "::1" || address.starts_with("127.") || address.starts_with("::ffff:127.");
}

// The client's address; behind a proxy on this host, the address the proxy
// put last into X-Forwarded-For (the one it saw).
std::string clientAddress(const http::Context& c) {
  const std::string& peer = c.request.remote_addr;
  const std::string forwarded = c.request.get_header_value("X-Forwarded-For");
  if (!isLoopback(peer) || forwarded.empty()) return peer;
  std::string last = forwarded.substr(forwarded.rfind(',') + 1);
  last.erase(0, last.find_first_not_of(' '));
  last.erase(last.find_last_not_of(' ') + 1);
  return last.empty() ? peer : last;
}

bool keepsMd5(const core::AppContext& ctx) { return strcasecmp(ctx.settings.app.PasswordStorage.c_str(), "md5") == 0; }

// The width of user.password in characters, as this database has it.
std::expected<int64_t, db::Error> passwordColumnWidth(db::Pool& pool) {
  auto rows = pool.query(passwordWidthSql, {}, db::Delivery::Typed);
  if (!rows) return std::unexpected(rows.error());
  if (rows->rows.empty() || db::isNull(rows->rows[0][0])) return 0;
  return shapes::integerOf(rows->rows[0][0]);
}

// A matching MD5 row is rewritten as Argon2id, unless the farm keeps MD5 or
// its column is too narrow to hold the string (a cut one would lock the user
// out). A failure here leaves the digest and does not fail the login.
void upgradePassword(core::AppContext& ctx, const UserRow& row, const std::string& password) {
  if (isArgon2id(row.stored) || keepsMd5(ctx)) return;
  auto hash = hashPassword(password);
  if (!hash) {
    logging::Error("password upgrade:", hash.error());
    return;
  }
  auto width = passwordColumnWidth(ctx.pool);
  if (!width) {
    logging::Error("password upgrade:", width.error().message);
    return;
  }
  if (*width < static_cast<int64_t>(hash->size())) {
    logging::Info("password upgrade: user.password holds", *width, "characters; the MD5 digest stays");
    return;
  }
  const db::Value params[] = {*hash, row.id, row.stored};
  if (auto done = ctx.pool.exec(upgradeSql, params); !done) logging::Error("password upgrade:", done.error().message);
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

// Tokens that passed the database check in the last second. A token ended by a
// logout through this server is forgotten here at once; a logout through
// another server, or a user disabled meanwhile, is seen within that second.
class RecentTokens {
 public:
  static constexpr auto lifetime = std::chrono::seconds(1);
  static constexpr std::size_t capacity = 10000;

  bool holds(const std::string& token) {
    std::lock_guard lock(mutex_);
    auto it = passed_.find(token);
    if (it == passed_.end()) return false;
    if (std::chrono::steady_clock::now() < it->second) return true;
    passed_.erase(it);
    return false;
  }
  void add(const std::string& token) {
    std::lock_guard lock(mutex_);
    if (passed_.size() >= capacity) passed_.clear();  // a burst of distinct tokens only costs their checks
    passed_[token] = std::chrono::steady_clock::now() + lifetime;
  }
  void forget(const std::string& token) {
    std::lock_guard lock(mutex_);
    passed_.erase(token);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> passed_;
};

// One round trip: the user's rows may all be disabled, the token may have been ended by a logout.
bool tokenStillValid(core::AppContext& ctx, const std::string& token, const std::string& username) {
  const db::Value params[] = {username, tokenDigest(token)};
  auto state = ctx.pool.query(tokenStateSql, params, db::Delivery::Typed);
  if (!state || state->rows.empty()) {
    logging::Error("token check:", state ? "no answer" : state.error().message);
    return false;
  }
  const db::Row& row = state->rows[0];
  const bool disabled = !db::isNull(row[0]) && shapes::integerOf(row[0]) <= 0;
  return !disabled && shapes::integerOf(row[1]) == 0;
}

}  // namespace

http::Handler JWT(core::AppContext& ctx) {
  auto recent = std::make_shared<RecentTokens>();
  return [&ctx, recent](http::Context& c) {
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
      if (!recent->holds(token)) {
        if (tokenStillValid(ctx, token, GetIdFromClaims("username", claims))) {
          recent->add(token);
        } else {
          code = http::e::ERROR_AUTH_CHECK_TOKEN_FAIL;
        }
      }
    }
    if (code != http::e::SUCCESS) {
      endpoint::render(c, endpoint::Raw{200, {{"code", code}, {"msg", "登录超时"}, {"data", nullptr}}});
      c.abort();
      return;
    }
    c.set("jwt_username", GetIdFromClaims("username", claims));
    c.next();
    if (c.request.path == "/authdata/logout") recent->forget(token);
  };
}

std::expected<std::optional<UserRow>, db::Error> Check(db::Pool& pool, const std::string& username,
                                                       const std::string& password) {
  const db::Value params[] = {username};
  auto rows = pool.query(userRowsSql, params, db::Delivery::Typed);
  if (!rows) return std::unexpected(rows.error());
  for (const db::Row& row : rows->rows) {
    UserRow user{shapes::integerOf(row[0]), shapes::textOf(row[1])};
    if (shapes::integerOf(row[2]) > 0 && passwordMatches(password, user.stored)) return user;
  }
  // An unknown name costs what a wrong password costs, so the time taken does not tell them apart.
  if (rows->rows.empty()) (void)passwordMatches(password, referenceHash());
  return std::nullopt;
}

Result Auth(Request& r) {
  auto login = bindLogin(r.http.request.body);
  if (!login) return std::unexpected(unbound());
  if (auto refused = lengthRefusal({{"username", &login->username}, {"password", &login->password}})) {
    return std::move(*refused);
  }
  const auto subjects = throttleSubjects(login->username, clientAddress(r.http));
  const auto now = r.ctx.clock();
  auto blocked = loginBlocked(r.ctx.pool, subjects, now);
  if (!blocked) return std::unexpected(Failure::database(blocked.error()));
  if (*blocked) {
    logging::Info("Auth refused: too many failed logins", login->username, clientAddress(r.http));
    return std::unexpected(Failure::validation(refusedPassword));
  }
  auto checked = Check(r.ctx.pool, login->username, login->password);
  if (!checked) return std::unexpected(Failure::database(checked.error()));
  const std::optional<UserRow>& user = *checked;
  if (!user) {
    logging::Info("Auth refused: no enabled user with that name and password", login->username, clientAddress(r.http));
    if (auto counted = recordLoginFailure(r.ctx.pool, subjects, now); !counted) {
      logging::Error("login failure not counted:", counted.error().message);
    }
    return std::unexpected(Failure::validation(refusedPassword));
  }
  if (auto forgotten = forgetLoginFailures(r.ctx.pool, login->username); !forgotten) {
    logging::Error("login failures not reset:", forgotten.error().message);
  }
  upgradePassword(r.ctx, *user, login->password);
  return tokenFor(r.ctx, login->username);
}

std::expected<void, Failure> CheckUserFace(db::Session& session, db::Pool& pool, const std::string& username,
                                           const std::string& imei, int64_t typein) {
  auto checked = transaction(session, "AuthLogin", [&]() -> std::expected<void, Failure> {
    const db::Value byImei[] = {imei};
    auto terminal = session.query(terminalSql, byImei, db::Delivery::Typed);
    if (!terminal) return std::unexpected(Failure::database(terminal.error()));
    if (terminal->rows.empty()) {
      logging::Info("AuthLogin refused: TMR设备不存在", username, imei);
      return std::unexpected(Failure::validation(refusedTerminal));
    }
    const db::Value byUser[] = {username, imei};
    auto user = session.query(terminalUserSql, byUser, db::Delivery::Typed);
    if (!user) return std::unexpected(Failure::database(user.error()));
    if (user->rows.empty()) {
      logging::Info("AuthLogin refused: 用户不存在", username, imei);
      return std::unexpected(Failure::validation(refusedTerminal));
    }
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
  const auto subjects = throttleSubjects(login->username, clientAddress(r.http));
  const auto now = r.ctx.clock();
  auto blocked = loginBlocked(r.ctx.pool, subjects, now);
  if (!blocked) return std::unexpected(Failure::database(blocked.error()));
  if (*blocked) {
    logging::Info("AuthLogin refused: too many failed logins", login->username, clientAddress(r.http));
    return std::unexpected(Failure::validation(refusedTerminal));
  }
  if (auto checked = CheckUserFace(r.session, r.ctx.pool, login->username, login->imei, login->typein); !checked) {
    if (checked.error().kind == Failure::Kind::Validation) {
      if (auto counted = recordLoginFailure(r.ctx.pool, subjects, now); !counted) {
        logging::Error("login failure not counted:", counted.error().message);
      }
    }
    return std::unexpected(checked.error());
  }
  if (auto forgotten = forgetLoginFailures(r.ctx.pool, login->username); !forgotten) {
    logging::Error("login failures not reset:", forgotten.error().message);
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

Result UserLogout(Request& r) {
  // The token passed the check on the way in; it is refused from now on, on every server of the database.
  const std::string token = r.http.request.get_header_value("token");
  auto claims = ParseToken(token, r.ctx.settings.app.JwtSecret);
  const std::string exp = claims ? GetIdFromClaims("exp", *claims) : "";
  // Token expiry is checked against the system clock, so its records are kept by that clock too.
  const int64_t now = unixSeconds(std::chrono::system_clock::now());
  int64_t expiresAt = now + tokenLifetimeSeconds;
  if (auto [end, ec] = std::from_chars(exp.data(), exp.data() + exp.size(), expiresAt); ec != std::errc{}) {
    expiresAt = now + tokenLifetimeSeconds;
  }
  const db::Value revoked[] = {tokenDigest(token), r.user(), expiresAt};
  if (auto done = r.ctx.pool.exec(revokeSql, revoked); !done) return std::unexpected(Failure::database(done.error()));
  const db::Value past[] = {now};
  if (auto done = r.ctx.pool.exec(forgetRevokedSql, past); !done) {
    logging::Error("revoked tokens not cleaned up:", done.error().message);
  }
  return Envelope{200, http::e::SUCCESS, nlohmann::json{{"avatar", ""}, {"introduction", ""}, {"name", ""}}};
}

void checkPasswordColumn(core::AppContext& ctx) {
  if (keepsMd5(ctx)) {
    host::consoleLine("[info] passwords are stored as MD5 digests (PasswordStorage = md5)");
    return;
  }
  auto width = passwordColumnWidth(ctx.pool);
  if (!width) {
    host::consoleLine("[warn] cannot read the width of user.password: " + width.error().message);
  } else if (*width < static_cast<int64_t>(argon2idLength)) {
    const std::string text = "[warn] user.password holds " + std::to_string(*width) +
                             " characters, an Argon2id string " + std::to_string(argon2idLength) +
                             ": passwords stay MD5 digests until the column is widened (tmrd migrate)";
    host::consoleLine(text);
    logging::Info("password column:", text);
  }
}

}  // namespace auth
