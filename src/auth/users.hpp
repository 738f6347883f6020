#pragma once
// Logins, the token check and the user's own information.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/context_fwd.hpp"
#include "db/pool.hpp"
#include "endpoint/pipeline.hpp"
#include "http/context.hpp"

namespace auth {

// The token-check step of the /authdata group: stores the caller under "jwt_username".
http::Handler JWT(core::AppContext& ctx);

// POST /auth and /manage/api/login: user name and password.
endpoint::Result Auth(endpoint::Request& r);
// POST /authlogin: the terminal login by user name and IMEI.
endpoint::Result AuthLogin(endpoint::Request& r);
// GET /authdata/userinfo
endpoint::Result GetUserinfo(endpoint::Request& r);
// POST /authdata/logout
endpoint::Result UserLogout(endpoint::Request& r);

// A user row as the password check reads it.
struct UserRow {
  int64_t id = 0;
  std::string stored;  // an Argon2id string or an MD5 digest
};

// The enabled row of that name whose stored password is this one; nothing
// when there is none (unknown name, wrong password or disabled user alike).
std::expected<std::optional<UserRow>, db::Error> Check(db::Pool& pool, const std::string& username,
                                                       const std::string& password);
// The terminal must be registered and the user belong to its pasture (read in
// a transaction of the session); then the login is recorded.
std::expected<void, endpoint::Failure> CheckUserFace(db::Session& session, db::Pool& pool, const std::string& username,
                                                     const std::string& imei, int64_t typein);
// At start: says when user.password is too narrow for Argon2id strings (they are then not written).
void checkPasswordColumn(core::AppContext& ctx);
// The enabled user's row without its password, with "role"; nothing when not found.
std::optional<nlohmann::json> GetUserInfo(db::Pool& pool, const std::string& username);

}  // namespace auth
