// Uploads: a document or a picture checked, stored under the MD5 digest of its
// content, a picture's thumbnail made, and the file recorded by a catalogue
// statement; several files at once stored under their own names.
#include <strings.h>

#include <filesystem>

#include "core/context.hpp"
#include "endpoint/executors.hpp"
#include "endpoint/request.hpp"
#include "files/files.hpp"
#include "files/storage.hpp"
#include "host/console.hpp"
#include "host/digest.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"

namespace files {
namespace {

using nlohmann::json;

const httplib::MultipartFormData* uploaded(const http::Context& c, const char* field) {
  auto found = c.request.files.find(field);
  if (found == c.request.files.end() || found->second.filename.empty()) return nullptr;
  return &found->second;
}

void refuse(http::Context& c, const std::string& message, bool withMsg) {
  json body = {{"message", message}};
  if (withMsg) body["msg"] = "fail";
  c.json(400, body);
}

// A configured directory below the installation; made when missing.
std::string directory(const core::AppContext& ctx, const std::string& configured) {
  const std::string dir = ctx.settings.CurrentPath + configured;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

// Whether two configured directories name the same folder.
bool sameFolder(std::string a, std::string b) {
  while (!a.empty() && a.back() == '/') a.pop_back();
  while (!b.empty() && b.back() == '/') b.pop_back();
  return a == b;
}

// Stores the content as dir/sub/name (sub may be empty).
std::expected<void, std::string> store(const std::string& dir, const std::string& sub, const std::string& name,
                                       std::string_view content) {
  const std::string target = sub.empty() ? dir : dir + sub;
  if (auto made = PathCheck(target); !made) return std::unexpected(made.error());
  if (auto written = writeWhole(target, name, content); !written) {
    host::consoleLine("Create err " + written.error());
    return std::unexpected(written.error());
  }
  return {};
}

// Parameters of a record statement: its special names from `special`
// (compared in lower case), any other name the form field of that name.
endpoint::Params recordParams(const http::Context& c, const std::string& list,
                         const std::function<std::optional<db::Value>(const std::string&)>& special) {
  endpoint::Params params;
  for (const std::string& name : endpoint::parameterNames(list)) {
    auto value = special(lowerCase(name));
    params.push_back(value ? *value : db::Value(endpoint::formValue(c, name)));
  }
  return params;
}

// Runs the named record statement when it exists: its result, null when there
// is none, or the error.
std::expected<json, std::string> record(core::AppContext& ctx, http::Context& c, const std::string& name,
                                        const std::function<std::optional<db::Value>(const std::string&)>& special) {
  if (name.empty()) return json();
  auto statement = ctx.catalogue.GetSqlByNameDB(name);
  if (!statement) return std::unexpected(statement.error().message);
  if (statement->sql.empty()) return json();
  db::Session own(ctx.pool);
  auto result = endpoint::ExecQuery(own, statement->sql, recordParams(c, statement->params, special));
  if (!result) {
    host::consoleLine("execDataBySql err " + result.error().message);
    return std::unexpected(result.error().message);
  }
  return *result;
}

std::string user(const http::Context& c) { return c.get("jwt_username").value_or(""); }

json answer(const std::string& digest, const std::string& stored, const std::string& origin, std::size_t size,
            json execresult) {
  return {{"hash", digest}, {"filename", stored}, {"origin", origin}, {"size", size}, {"execresult", std::move(execresult)}};
}

constexpr const char* supportImageExtNames[] = {".jpg", ".jpeg", ".png", ".ico", ".svg", ".bmp", ".gif"};

struct StoredPicture {
  std::string digest, name, sub;
};

// The picture checks, its storage and its thumbnail (a copy of the picture
// when none can be made). Answers the refusal or failure itself.
std::optional<StoredPicture> storePicture(core::AppContext& ctx, http::Context& c, const std::string& subdirectory,
                                          bool withMsg) {
  const auto* file = uploaded(c, "file");
  if (!file) {
    c.json(400, {{"msg", "fail"}, {"message", "Can not parse form"}});
    return std::nullopt;
  }
  const std::string ext = lowerCase(extensionOf(file->filename));
  if (std::find(std::begin(supportImageExtNames), std::end(supportImageExtNames), ext) == std::end(supportImageExtNames)) {
    refuse(c, "不支持的上传文件类型: " + ext, withMsg);
    return std::nullopt;
  }
  const auto& a = ctx.settings.app;
  if (static_cast<int64_t>(file->content.size()) > a.ImageMaxSize) {
    refuse(c, "上传文件太大, 最大文件大小限制为（byte）: " + std::to_string(a.ImageMaxSize), withMsg);
    return std::nullopt;
  }
  // A thumbnail has its picture's name: in one folder it would replace the picture.
  if (sameFolder(a.ImageSavePath, a.ThumbnailSavePath)) {
    http::Response(c, 200, http::e::ERROR, "ThumbnailSavePath must differ from ImageSavePath");
    return std::nullopt;
  }
  StoredPicture picture{host::EncodeMD5(file->content), "", lastElement(subdirectory)};
  picture.name = picture.digest + ext;
  const std::string pictures = directory(ctx, a.ImageSavePath);
  if (auto stored = store(pictures, picture.sub, picture.name, file->content); !stored) {
    http::Response(c, 200, http::e::ERROR, stored.error());
    return std::nullopt;
  }
  const std::string thumbnails = directory(ctx, a.ThumbnailSavePath);
  const std::string path = (picture.sub.empty() ? pictures : pictures + picture.sub) + "/" + picture.name;
  auto thumbnail = thumbnailify(path, thumbnails, picture.sub, static_cast<uint64_t>(std::max<int64_t>(a.ThumbnailMaxWidth, 1)),
                                static_cast<uint64_t>(std::max<int64_t>(a.ThumbnailMaxHeight, 1)));
  if (!thumbnail) {
    logging::Error("thumbnailify_err", thumbnail.error());
    if (auto copied = store(thumbnails, picture.sub, lowerCase(picture.name), file->content); !copied) {
      host::consoleLine("CreateThumbnail err " + copied.error());
      http::Response(c, 200, http::e::ERROR, copied.error());
      return std::nullopt;
    }
  }
  return picture;
}

}  // namespace

void UploadFile(core::AppContext& ctx, http::Context& c) {
  const std::string id = c.param("id");
  const std::string sub = lastElement(c.param("name"));
  logging::Info("UploadFile ", http::formatKeys(c.keys), id, c.param("name"));
  const auto* file = uploaded(c, "file");
  if (!file) return c.json(400, {{"msg", "fail"}, {"message", "Can not parse form"}});

  const auto& a = ctx.settings.app;
  const std::string ext = extensionOf(file->filename);
  if (!a.FileAllowType.empty() && std::find(a.FileAllowType.begin(), a.FileAllowType.end(), ext) == a.FileAllowType.end()) {
    return refuse(c, "不支持的文件类型： " + ext, false);
  }
  if (static_cast<int64_t>(file->content.size()) > a.FileMaxSize) {
    return refuse(c, "上传文件太大, 最大限制为(byte): " + std::to_string(a.FileMaxSize), false);
  }
  const std::string digest = host::EncodeMD5(file->content);
  const std::string stored = digest + ext;
  if (auto written = store(directory(ctx, a.FileSavePath), sub, stored, file->content); !written) {
    return http::Response(c, 200, http::e::ERROR, written.error());
  }

  const auto size = file->content.size();
  auto result = record(ctx, c, c.request.get_header_value("optname"), [&](const std::string& name) -> std::optional<db::Value> {
    if (name == "username") return user(c);
    if (name == "docname") return file->filename;
    if (name == "newdocname") return stored;
    if (name == "docpath") return sub;
    if (name == "dictid") return id;
    if (name == "filesize") return static_cast<int64_t>(size);
    return std::nullopt;
  });
  if (!result) return http::Response(c, 200, http::e::ERROR, result.error());
  c.json(200, answer(digest, stored, file->filename, size, std::move(*result)));
}

void UploaderImage(core::AppContext& ctx, http::Context& c) {
  logging::Info("UploaderImage ", http::formatKeys(c.keys));
  const std::string optname = c.request.get_header_value("optname");
  auto picture = storePicture(ctx, c, optname, false);
  if (!picture) return;
  const auto* file = uploaded(c, "file");
  auto result = record(ctx, c, optname, [&](const std::string& name) -> std::optional<db::Value> {
    if (name == "username") return user(c);
    if (name == "picname") return file->filename;
    if (name == "newpicname") return picture->name;
    if (name == "picpath") return picture->sub;
    return std::nullopt;
  });
  c.json(200, answer(picture->digest, picture->name, file->filename, file->content.size(),
                     result ? std::move(*result) : json()));
}

void UploaderTmrImage(core::AppContext& ctx, http::Context& c) {
  logging::Info("UploaderTmrImage ", http::formatKeys(c.keys));
  auto picture = storePicture(ctx, c, c.request.get_header_value("projuctid"), true);
  if (!picture) return;
  const auto* file = uploaded(c, "file");
  auto result = record(ctx, c, "insertcustompic", [&](const std::string& name) -> std::optional<db::Value> {
    for (const char* header : {"pfid", "optid", "catchtime", "picclass", "pastureid", "projuctid"}) {
      if (name == header) return c.request.get_header_value(header);
    }
    if (name == "picname") return file->filename;
    if (name == "picpath") return picture->sub;
    if (name == "newpicname") return picture->name;
    if (name == "username") return user(c);
    return std::nullopt;
  });
  json body = answer(picture->digest, picture->name, file->filename, file->content.size(),
                     result ? std::move(*result) : json());
  body["msg"] = "ok";
  c.json(200, body);
}

void UploadFiles(core::AppContext& ctx, http::Context& c) {
  logging::Info("UploadFiles ", http::formatKeys(c.keys));
  if (!c.request.is_multipart_form_data()) return http::Response(c, 200, http::e::ERROR_IMPORT_FAIL, "not a multipart form");
  const auto parts = c.request.files.equal_range("upload");
  if (parts.first == parts.second) return c.status(200);
  // Files under their own names never go where the stored files live.
  const auto& a = ctx.settings.app;
  for (const std::string* stored : {&a.FileSavePath, &a.ImageSavePath, &a.ThumbnailSavePath}) {
    if (sameFolder(*stored, a.UploadFilesPath)) {
      return http::Response(c, 200, http::e::ERROR_IMPORT_FAIL,
                            "UploadFilesPath must differ from FileSavePath, ImageSavePath and ThumbnailSavePath");
    }
  }
  const std::string dir = directory(ctx, a.UploadFilesPath);
  for (auto part = parts.first; part != parts.second; ++part) {
    host::consoleLine(part->second.filename);
    const std::string name = lastElement(part->second.filename);
    if (name.empty()) return http::Response(c, 200, http::e::ERROR_IMPORT_FAIL, "no file name: " + part->second.filename);
    if (auto written = writeWhole(dir, name, part->second.content); !written) {
      return http::Response(c, 200, http::e::ERROR_IMPORT_FAIL, written.error());
    }
  }
  http::Response(c, 200, http::e::SUCCESS, "upload successful \n");
}

}  // namespace files
