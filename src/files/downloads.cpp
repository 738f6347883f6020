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
namespace {

using nlohmann::json;

void notFound(http::Context& c) { c.text(404, "404 page not found\n"); }

std::string dirOf(const core::AppContext& ctx, const std::string& configured) {
  return ctx.settings.CurrentPath + configured;
}

// Serves root/relative when it is a file inside root; false otherwise.
bool serveBelow(http::Context& c, const std::string& root, const std::string& relative) {
  http::sandbox(c);
  auto file = http::resolveBelow(root, relative);
  return file && http::sendFile(c, *file);
}

// The first row of a table's record by id, as texts; nothing when there is none or the query fails.
std::optional<json> recordOf(core::AppContext& ctx, const char* sql, const std::string& id) {
  db::Session own(ctx.pool);
  const endpoint::Params params{id};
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
  if (removed) host::consoleLine("file remove OK!");
  else host::consoleLine("file remove Error!\n" + removed.error());
}

constexpr const char* docById = "SELECT * FROM eq_doc where id = ?";
constexpr const char* picById = "SELECT * FROM eq_pic where id = ?";

}  // namespace

void GetFileRaw(core::AppContext& ctx, http::Context& c) {
  logging::Info("GetFileRaw ", http::formatKeys(c.keys), c.param("filename"));
  if (!serveBelow(c, dirOf(ctx, ctx.settings.app.FileSavePath), c.param("filename"))) notFound(c);
}

namespace {

// A record's file: its row by id, then its stored name below the directory.
void serveRecord(core::AppContext& ctx, http::Context& c, const char* tag, const char* sql, const std::string& dir,
                 const char* pathKey, const char* nameKey) {
  logging::Info(tag, http::formatKeys(c.keys), c.param("filename"));
  auto row = recordOf(ctx, sql, c.param("filename"));
  if (!row || !serveBelow(c, dir, joinPath(text(*row, pathKey), text(*row, nameKey)))) notFound(c);
}

}  // namespace

void DownloadFile(core::AppContext& ctx, http::Context& c) {
  serveRecord(ctx, c, "DownloadFile ", docById, dirOf(ctx, ctx.settings.app.FileSavePath), "docpath", "newdocname");
}

void GetOriginImage(core::AppContext& ctx, http::Context& c) {
  serveRecord(ctx, c, "GetOriginImage ", picById, dirOf(ctx, ctx.settings.app.ImageSavePath), "picpath", "newpicname");
}

void GetThumbnailImage(core::AppContext& ctx, http::Context& c) {
  const std::string id = c.param("filename");
  logging::Info("GetThumbnailImage ", http::formatKeys(c.keys), id);
  auto pic = recordOf(ctx, picById, id);
  if (!pic) return notFound(c);
  const std::string thumbnail = joinPath(text(*pic, "picpath"), lowerCase(text(*pic, "newpicname")));
  if (serveBelow(c, dirOf(ctx, ctx.settings.app.ThumbnailSavePath), thumbnail)) return;
  if (!serveBelow(c, dirOf(ctx, ctx.settings.app.ImageSavePath), id)) notFound(c);
}

void RemovePicByName(core::AppContext& ctx, http::Context& c) {
  logging::Info("RemovePicByName ", http::formatKeys(c.keys));
  auto body = endpoint::readBody(c);
  const json request = body ? *body : json::object();
  const std::string name = endpoint::readText(request, "name");
  const std::string picname = endpoint::readText(request, "picname");

  auto statement = ctx.catalogue.GetSqlByNameDB(name);
  if (!statement) return http::Response(c, 200, http::e::ERROR, statement.error().message);
  if (statement->sql.empty()) return http::Response(c, 200, http::e::SUCCESS, json());
  endpoint::Params params;
  if (auto list = request.find("params"); list != request.end() && list->is_array()) {
    for (const json& value : *list) params.emplace_back(endpoint::textOf(value));
  }
  db::Session own(ctx.pool);
  auto result = endpoint::ExecQuery(own, statement->sql, params);
  // The files go only once their record is gone, and only when no other record keeps them.
  if (!result) return http::Response(c, 200, http::e::ERROR, result.error().message);
  if (!picname.empty()) {
    const auto slash = picname.rfind('/');
    const std::string sub = slash == std::string::npos ? "" : picname.substr(0, slash);
    const std::string stored = slash == std::string::npos ? picname : picname.substr(slash + 1);
    const endpoint::Params key{sub, stored};
    auto others = own.query("SELECT COUNT(*) FROM eq_pic WHERE IFNULL(picpath, '') = ? AND newpicname = ?", key,
                            db::Delivery::Text);
    const bool shared = !others || others->rows.empty() || shapes::integerOf(others->rows[0][0]) != 0;
    if (!shared) {
      printRemoval(removeBelow(dirOf(ctx, ctx.settings.app.ImageSavePath), picname));
      printRemoval(removeBelow(dirOf(ctx, ctx.settings.app.ThumbnailSavePath), picname));
    }
  }
  http::Response(c, 200, http::e::SUCCESS, std::move(*result));
}

void RemoveFileByName(core::AppContext& ctx, http::Context& c) {
  const std::string id = c.param("id");
  logging::Info("DownloadFile ", http::formatKeys(c.keys), id);
  db::Session session(ctx.pool);
  if (auto begun = endpoint::beginTransaction(session); !begun) return http::Response(c, 200, http::e::ERROR, begun.error().text);
  const endpoint::Params byId{id};
  auto rs = session.query("SELECT * FROM eq_doc where id = ? FOR UPDATE", byId, db::Delivery::Text);
  if (!rs) return http::Response(c, 200, http::e::ERROR, rs.error().message);
  if (rs->rows.empty()) return http::Response(c, 200, http::e::ERROR, "没有该文件记录: " + id);
  const json doc = shapes::rowObject(*rs, rs->rows[0]);
  const std::string sub = text(doc, "docpath"), stored = text(doc, "newdocname");

  // The row goes first, inside the transaction: a file that cannot be
  // deleted rolls it back, so a row never outlives its file nor the reverse.
  auto deleted = session.exec("delete FROM eq_doc where id = ?", byId);
  if (!deleted) return http::Response(c, 200, http::e::ERROR, deleted.error().message);
  const endpoint::Params key{sub, stored};
  auto others = session.query("SELECT COUNT(*) FROM eq_doc WHERE IFNULL(docpath, '') = ? AND newdocname = ?", key,
                              db::Delivery::Text);
  if (!others) return http::Response(c, 200, http::e::ERROR, others.error().message);
  if (others->rows.empty() || shapes::integerOf(others->rows[0][0]) == 0) {
    auto removed = removeBelow(dirOf(ctx, ctx.settings.app.FileSavePath), joinPath(sub, stored));
    printRemoval(removed);
    if (!removed) return http::Response(c, 200, http::e::ERROR, removed.error());
  }
  if (auto committed = endpoint::commitTransaction(session); !committed) {
    return http::Response(c, 200, http::e::ERROR, committed.error().text);
  }
  http::Response(c, 200, http::e::SUCCESS, "OK");
}

}  // namespace files
