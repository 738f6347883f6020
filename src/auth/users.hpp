#pragma once
// Logins, the token check and the user's own information.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/context_fwd.hpp"
#include "db/pool.hpp"
#include "http/context.hpp"

namespace auth {

// The token-check step of the /authdata group: stores the caller under "jwt_username".
http::Handler JWT(const core::AppContext& ctx);

// POST /auth and /manage/api/login: user name and password.
void Auth(core::AppContext& ctx, http::Context& c);
// POST /authlogin: the terminal login by user name and IMEI.
void AuthLogin(core::AppContext& ctx, http::Context& c);
// GET /authdata/userinfo
void GetUserinfo(core::AppContext& ctx, http::Context& c);
// POST /authdata/logout
void UserLogout(core::AppContext& ctx, http::Context& c);

// True when a user row has that name and the MD5 digest of that password.
std::expected<bool, std::string> Check(db::Pool& pool, const std::string& username, const std::string& password);
// The terminal must be registered and the user belong to its pasture; records the login.
std::expected<void, std::string> CheckUserFace(db::Pool& pool, const std::string& username, const std::string& imei, int64_t typein);
// The enabled user's row without its password, with "role"; nothing when not found.
std::optional<nlohmann::json> GetUserInfo(db::Pool& pool, const std::string& username);

}  // namespace auth
