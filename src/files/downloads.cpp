// Downloads and removal: documents and pictures found through their eq_doc
// and eq_pic rows, served from their directories (never from outside them),
// and removed with their rows. A stored file may belong to several rows (equal
// contents share one name), so it is deleted only with the last of them.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/context.hpp"
#include "endpoint/executors.hpp"
#include "endpoint/request.hpp"
#include "files/files.hpp"
#include "files/storage.hpp"
#include "host/console.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "http/static_files.hpp"
#include "shapes/rows.hpp"
#include "shapes/values.hpp"

namespace files {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// No such file. Once a stored file was looked for, the answer is sandboxed as the file would have been.
Answer notFound(Headers headers = {}) {
  return Bytes{404, "404 page not found\n", "text/plain; charset=utf-8", std::move(headers)};
}

std::string dirOf(const core::AppContext& ctx, const std::string& configured) {
  return ctx.settings.CurrentPath + configured;
}

// root/relative, sandboxed, when it is a file inside root that opens.
std::optional<Answer> fileBelow(const std::string& root, const std::string& relative) {
  auto path = http::resolveBelow(root, relative);
  auto file = path ? http::openFile(*path) : std::nullopt;
  if (!file) return std::nullopt;
  return File{std::move(*file), http::sandboxHeaders()};
}

// The file root/relative, or the sandboxed answer that there is none.
Answer servedBelow(const std::string& root, const std::string& relative) {
  auto file = fileBelow(root, relative);
  return file ? std::move(*file) : notFound(http::sandboxHeaders());
}

// The first row of a table's record by id, as texts; nothing when there is none or the query fails.
std::optional<json> recordOf(db::Session& own, const char* sql, const std::string& id) {
  const Params params{id};
  auto rs = own.query(sql, params, db::Delivery::Text);
  if (!rs || rs->rows.empty()) return std::nullopt;
  return shapes::rowObject(*rs, rs->rows[0]);
}

// A record's column as text, however the farm's table spells its name.
std::string text(const json& row, const char* key) {
  const json* value = shapes::memberIgnoringCase(row, key);
  return value && value->is_string() ? value->get<std::string>() : "";
}

std::string joinPath(const std::string& sub, const std::string& name) { return sub.empty() ? name : sub + "/" + name; }

// Deletes root/relative when it is a file inside root.
std::expected<void, std::string> removeBelow(const std::string& root, const std::string& relative) {
  auto file = http::resolveBelow(root, relative);
  if (!file) return std::unexpected("remove " + relative + ": no such file");
  if (::unlink(file->c_str()) != 0) return std::unexpected("remove " + relative + ": " + std::strerror(errno));
  return {};
}

void printRemoval(const std::expected<void, std::string>& removed) {
  if (removed)
    host::consoleLine("file remove OK!");
  else
    host::consoleLine("file remove Error!\n" + removed.error());
}

constexpr const char* docById = "SELECT * FROM eq_doc where id = ?";
constexpr const char* picById = "SELECT * FROM eq_pic where id = ?";

// A record's file: its row by id, then its stored name below the directory.
Result servedRecord(Request& r, const char* tag, const char* sql, const std::string& dir, const char* pathKey,
                    const char* nameKey) {
  logging::Info(tag, http::formatKeys(r.http.keys), r.param("filename"));
  auto row = recordOf(r.session, sql, r.param("filename"));
  if (!row) return notFound();
  return servedBelow(dir, joinPath(text(*row, pathKey), text(*row, nameKey)));
}

}  // namespace

Result GetFileRaw(Request& r) {
  logging::Info("GetFileRaw ", http::formatKeys(r.http.keys), r.param("filename"));
  return servedBelow(dirOf(r.ctx, r.ctx.settings.app.FileSavePath), r.param("filename"));
}

Result DownloadFile(Request& r) {
  return servedRecord(r, "DownloadFile ", docById, dirOf(r.ctx, r.ctx.settings.app.FileSavePath), "docpath",
                      "newdocname");
}

Result GetOriginImage(Request& r) {
  return servedRecord(r, "GetOriginImage ", picById, dirOf(r.ctx, r.ctx.settings.app.ImageSavePath), "picpath",
                      "newpicname");
}

Result GetThumbnailImage(Request& r) {
  const std::string id = r.param("filename");
  logging::Info("GetThumbnailImage ", http::formatKeys(r.http.keys), id);
  auto pic = recordOf(r.session, picById, id);
  if (!pic) return notFound();
  const std::string thumbnail = joinPath(text(*pic, "picpath"), lowerCase(text(*pic, "newpicname")));
  if (auto file = fileBelow(dirOf(r.ctx, r.ctx.settings.app.ThumbnailSavePath), thumbnail)) return std::move(*file);
  return servedBelow(dirOf(r.ctx, r.ctx.settings.app.ImageSavePath), id);
}

Result RemovePicByName(Request& r) {
  logging::Info("RemovePicByName ", http::formatKeys(r.http.keys));
  const std::string name = readText(r.body, "name");
  const std::string picname = readText(r.body, "picname");

  auto statement = statementNamed(r.ctx.catalogue.GetSqlByNameDB(name), name);
  if (!statement) return std::unexpected(statement.error());
  // By position; the caller and new ids are the server's to bind.
  const Params params = endpoint::bindPositional(r.ctx, statement->params, endpoint::memberOrEmpty(r.body, "params"),
                                                 r.http, endpoint::Binding::Write);
  auto result = ExecQuery(r.session, statement->sql, params);
  // The files go only once their record is gone, and only when no other record keeps them.
  if (!result) return std::unexpected(Failure::database(result.error()));
  if (!picname.empty()) {
    const auto slash = picname.rfind('/');
    const std::string sub = slash == std::string::npos ? "" : picname.substr(0, slash);
    const std::string stored = slash == std::string::npos ? picname : picname.substr(slash + 1);
    const Params key{sub, stored};
    auto others = r.session.query("SELECT COUNT(*) FROM eq_pic WHERE IFNULL(picpath, '') = ? AND newpicname = ?", key,
                                  db::Delivery::Text);
    const bool shared = !others || others->rows.empty() || shapes::integerOf(others->rows[0][0]) != 0;
    if (!shared) {
      printRemoval(removeBelow(dirOf(r.ctx, r.ctx.settings.app.ImageSavePath), picname));
      printRemoval(removeBelow(dirOf(r.ctx, r.ctx.settings.app.ThumbnailSavePath), picname));
    }
  }
  return Envelope{200, http::e::SUCCESS, std::move(*result)};
}

Result RemoveFileByName(Request& r) {
  const std::string id = r.param("id");
  logging::Info("DownloadFile ", http::formatKeys(r.http.keys), id);
  const Params byId{id};
  auto rs = r.session.query("SELECT * FROM eq_doc where id = ? FOR UPDATE", byId, db::Delivery::Text);
  if (!rs) return std::unexpected(Failure::database(rs.error()));
  if (rs->rows.empty()) return std::unexpected(Failure::validation("没有该文件记录: " + id));
  const json doc = shapes::rowObject(*rs, rs->rows[0]);
  const std::string sub = text(doc, "docpath"), stored = text(doc, "newdocname");

  // The row goes first, inside the transaction: a file that cannot be
  // deleted rolls it back, so a row never outlives its file nor the reverse.
  auto deleted = r.session.exec("delete FROM eq_doc where id = ?", byId);
  if (!deleted) return std::unexpected(Failure::database(deleted.error()));
  const Params key{sub, stored};
  auto others = r.session.query("SELECT COUNT(*) FROM eq_doc WHERE IFNULL(docpath, '') = ? AND newdocname = ?", key,
                                db::Delivery::Text);
  if (!others) return std::unexpected(Failure::database(others.error()));
  if (others->rows.empty() || shapes::integerOf(others->rows[0][0]) == 0) {
    auto removed = removeBelow(dirOf(r.ctx, r.ctx.settings.app.FileSavePath), joinPath(sub, stored));
    printRemoval(removed);
    if (!removed) return std::unexpected(Failure::external(removed.error()));
  }
  return Envelope{200, http::e::SUCCESS, "OK"};
}

}  // namespace files
