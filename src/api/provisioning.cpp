#include "api/provisioning.hpp"

#include <charconv>

#include "core/context.hpp"
#include "db/catalogue.hpp"
#include "db/statement.hpp"
#include "endpoint/request.hpp"
#include "host/console.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "shapes/rows.hpp"

namespace api {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

constexpr const char* scriptSql = "SELECT * FROM sql_new ";

// The one answer to every failure to connect to the target (refused, timed
// out, unknown host, access denied, no such database): telling them apart
// would let any caller probe which hosts and ports answer. The log keeps why.
constexpr const char* cannotConnect = "失败：无法连接目标数据库";

void logConnectFailure(const db::Config& target, const db::Error& error) {
  logging::Error("Testpartitions cannot connect to", target.host + ":" + std::to_string(target.port), target.name,
                 error.message);
}

// The script's column as text, however the farm's table spells its name.
std::string scriptText(const db::ResultSet& rs) {
  const auto* s = std::get_if<std::string>(&shapes::valueIgnoringCase(rs, 0, "sql"));
  return s ? *s : std::string();
}

}  // namespace

std::vector<std::string> scriptPieces(const std::string& script) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The bound is <= because substr may start right at the end: "a;" gives "a", then an empty piece
  // at 2 that the blank check drops. Quotes are not looked at, so a ";" inside a literal cuts too.
  while (start <= script.size()) {
    size_t end = script.find(';', start);
    if (end == std::string::npos) end = script.size();
    std::string piece = script.substr(start, end - start);
    if (piece.find_first_not_of(" \t\r\n") != std::string::npos) pieces.push_back(std::move(piece));
    start = end + 1;
  }
  return pieces;
}

Result Testpartitions(Request& r) {
  core::AppContext& ctx = r.ctx;
  // Every outcome is answered "ok"; "失败" in the text tells a failure.
  auto parsed = readBody(r.http);
  if (!parsed) return Envelope{200, http::e::SUCCESS, "失败：" + parsed.error().text};
  const nlohmann::json& body = *parsed;
  const std::string databaseName = readText(body, "databaseName");
  if (!db::isPlainIdentifier(databaseName)) {
    return Envelope{200, http::e::SUCCESS, "失败：数据库名只能由字母、数字和下划线组成，且不能以数字开头"};
  }
  auto script = ctx.pool.query(scriptSql, {}, db::Delivery::Text);
  if (!script) return Envelope{200, http::e::SUCCESS, "失败：" + script.error().message};
  if (script->rows.empty()) return Envelope{200, http::e::SUCCESS, "失败："};

  db::Config target;
  target.user = readText(body, "user");
  target.password = readText(body, "passWord");
  target.host = readText(body, "host");
  const std::string port = readText(body, "port");
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), target.port);
  // Port 0 or an empty host would quietly mean the client's defaults (3306, the local socket).
  if (ec != std::errc{} || end != port.data() + port.size() || target.port == 0 || target.port > 65535) {
    return Envelope{200, http::e::SUCCESS, "失败：端口不是 1 到 65535 之间的整数"};
  }
  if (target.host.empty()) return Envelope{200, http::e::SUCCESS, "失败：缺少数据库主机地址"};
  target.maxOpen = 10;
  target.maxIdle = 10;
  // A target that accepts and then goes silent ends the request, as the farm's own database does.
  // A script may build many tables: the time-outs of long work.
  target.connectTimeout = ctx.longWork.config().connectTimeout;
  target.readTimeout = ctx.longWork.config().readTimeout;
  target.writeTimeout = ctx.longWork.config().writeTimeout;

  {
    db::Config server = target;
    server.name = "mysql";
    db::Pool pool(server);
    auto lease = pool.acquire();
    if (!lease) {
      logConnectFailure(server, lease.error());
      host::consoleLine("err1 " + lease.error().message);
    } else if (auto created = db::runCommand(lease->connection(),
                                             "CREATE DATABASE IF NOT EXISTS " + db::quoteIdentifier(databaseName));
               !created) {
      host::consoleLine("err2 " + created.error().message);
    }
  }

  target.name = databaseName;
  db::Pool pool(target);
  std::string lastFailure;
  bool failed = false;
  for (const std::string& piece : scriptPieces(scriptText(*script))) {
    // A target that cannot be reached fails every piece alike: the first failure answers.
    auto lease = pool.acquire();
    if (!lease) {
      logConnectFailure(target, lease.error());
      host::consoleLine("err4 " + lease.error().message);
      return Envelope{200, http::e::SUCCESS, cannotConnect};
    }
    auto done = db::runExec(lease->connection(), piece, {});
    if (!done) {
      host::consoleLine("err4 " + done.error().message);
      lastFailure = done.error().message;
      failed = true;
    }
  }
  return Envelope{200, http::e::SUCCESS, failed ? "失败" + lastFailure : "成功" + databaseName};
}

Result TestData(Request& r) {
  // An echo: a body it cannot read echoes nothing.
  return Envelope{200, http::e::SUCCESS, "你录入的名字是：" + readText(r.body, "sql") + "；token:" + r.user()};
}

}  // namespace api
