/*
 * Translates error texts through the err_msg table. A text not found there is answered unchanged
 * and registered by a detached thread with itself as message, so a later lookup finds a row. The
 * pending counter, guarded by its mutex, lets waitForRegistrations block until those threads are
 * done.
 */
#include "api/errmsg.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/catalogue.hpp"
#include "db/session.hpp"
#include "host/logging.hpp"

namespace api {
namespace {

constexpr const char* lookupSql = "SELECT msg FROM err_msg where err = ? ";
// Setting err to itself leaves an existing row's message untouched when two threads register the
// same text.
constexpr const char* registerSql = "insert into err_msg(err,msg) VALUES(?,?) ON DUPLICATE KEY UPDATE err=err";

std::mutex pendingMutex;
std::condition_variable pendingDone;
int pending = 0;

void registerText(std::shared_ptr<db::Pool> engine, const std::string& text) {
  db::Session session(*engine);
  const db::Value params[] = {text, text};
  auto begun = session.begin();
  auto inserted = begun ? session.exec(registerSql, params) : std::expected<db::ExecResult, db::Error>(std::unexpected(begun.error()));
  if (!inserted) {
    logging::Error("insert into err_msg(err,msg) err", inserted.error().message);
    if (begun) (void)session.rollback();
  } else {
    (void)session.commit();
  }
}

}  // namespace

bool startsWithIdeograph(const std::string& text) {
  if (text.size() < 3) return false;
  const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]),
             b2 = static_cast<unsigned char>(text[2]);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
  // Joins the payload bits of a three-byte UTF-8 sequence: E6 9C AA gives 0x672A, inside the range
  // below.
  const unsigned code = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
  return code >= 0x4E00 && code <= 0x9FA5;
}

std::string errorLookupText(const std::string& errstr) {
  if (errstr.find("Duplicate entry") == std::string::npos) return errstr;
  const std::string separator = " key '";
  const auto last = errstr.rfind(separator);
  if (last == std::string::npos) return errstr;  // a single piece
  const std::string piece = errstr.substr(last + separator.size());
  if (piece.size() <= 1) return errstr;
  // The closing quote stays: a text ending in "for key 'PRIMARY'" gives "Duplicate entry
  // :PRIMARY'", whatever the duplicate value was.
  return "Duplicate entry :" + piece;
}

std::string geterrmsg(const std::string& errstr) {
  if (startsWithIdeograph(errstr)) return errstr;
  const std::string text = errorLookupText(errstr);
  const db::Value params[] = {text};
  auto rows = db::Engine().query(lookupSql, params, db::Delivery::Typed);
  if (!rows) return text;
  if (!rows->rows.empty()) {
    const auto* msg = std::get_if<std::string>(&rows->rows[0][0]);
    return msg ? *msg : std::string();
  }
  // Registered in the background; the answer does not wait for it.
  {
    std::lock_guard hold(pendingMutex);
    // Counted before the thread starts, so a waiter cannot see zero in between.
    ++pending;
  }
  std::thread([engine = db::EngineShared(), text] {
    registerText(engine, text);
    std::lock_guard hold(pendingMutex);
    --pending;
    pendingDone.notify_all();
  }).detach();
  return text;
}

void waitForRegistrations() {
  std::unique_lock hold(pendingMutex);
  pendingDone.wait(hold, [] { return pending == 0; });
}

}  // namespace api
