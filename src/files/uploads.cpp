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

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;

// Null for a missing field and also for a plain form field, which has no file name. The pointer
// leads into the request and is valid only as long as that is.
const httplib::MultipartFormData* uploaded(const http::Context& c, const char* field) {
  auto found = c.request.files.find(field);
  if (found == c.request.files.end() || found->second.filename.empty()) return nullptr;
  return &found->second;
}

// The refusals are JSON objects of the uploads' own, HTTP 400.
Answer unparsedForm() { return Raw{400, {{"msg", "fail"}, {"message", "Can not parse form"}}}; }

// Whether a refusal also says "msg": "fail".
enum class Refusal { Plain, WithMsg };

Answer refusal(const std::string& message, Refusal form) {
  json body = {{"message", message}};
  if (form == Refusal::WithMsg) body["msg"] = "fail";
  return Raw{400, std::move(body)};
}

// A configured directory below the installation; made when missing.
std::string directory(const core::AppContext& ctx, const std::string& configured) {
  // Makes all missing levels, unlike PathCheck. A failure is ignored here because the write that
  // follows reports it.
  std::string dir = ctx.settings.CurrentPath + configured;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

// Whether two configured directories name the same folder.
bool sameFolder(std::string a, std::string b) {
  while (!a.empty() && a.back() == '/') a.pop_back();
  while (!b.empty() && b.back() == '/') b.pop_back();
  // Trailing slashes do not count: `pics/` and `pics` are the same.
  return a == b;
}

// Stores the content as dir/sub/name (sub may be empty).
std::expected<void, Failure> store(const std::string& dir, const std::string& sub, const std::string& name,
                                   std::string_view content) {
  // No separator is added, so the configured directory has to end in `/` whenever a sub-directory
  // is used: `files/` and `a` give `files/a`. storePicture and thumbnailify join their paths the
  // same way.
  const std::string target = sub.empty() ? dir : dir + sub;
  // One level is enough: directory() has made the parents, and `sub` is a single path element from
  // lastElement.
  if (auto made = PathCheck(target); !made) return std::unexpected(Failure::external(made.error()));
  if (auto written = writeWhole(target, name, content); !written) {
    host::consoleLine("Create err " + written.error());
    return std::unexpected(Failure::external(written.error()));
  }
  return {};
}

using Special = std::function<std::optional<db::Value>(const std::string&)>;

// Parameters of a record statement: its special names from `special`
// (compared in lower case), any other name the form field of that name.
Params recordParams(const http::Context& c, const std::string& list, const Special& special) {
  Params params;
  // The order of the list is the order of the values bound to the statement.
  for (const std::string& name : parameterNames(list)) {
    // Only the special names ignore case; the form field is looked up as the list spells it. An
    // empty optional means the name is not special, so callers must compare against lower-case
    // names.
    auto value = special(lowerCase(name));
    params.push_back(value ? *value : db::Value(formValue(c, name)));
  }
  return params;
}

// Runs the named record statement when it exists: its result, null when there
// is none, or the failure.
std::expected<json, Failure> record(Request& r, const std::string& name, const Special& special) {
  // No name and an empty statement both give null, not a failure, so an upload without a record
  // still succeeds.
  if (name.empty()) return json();
  auto statement = r.ctx.catalogue.GetSqlByNameDB(name);
  if (!statement) return std::unexpected(Failure::database(statement.error()));
  if (statement->sql.empty()) return json();
  auto result = ExecQuery(r.session, statement->sql, recordParams(r.http, statement->params, special));
  if (!result) {
    host::consoleLine("execDataBySql err " + result.error().message);
    return std::unexpected(Failure::database(result.error()));
  }
  return *result;
}

// The answer body shared by the single-file uploads; `execresult` is null when nothing was
// recorded.
json answer(const std::string& digest, const std::string& stored, const std::string& origin, std::size_t size,
            json execresult) {
  return {{"hash", digest},
          {"filename", stored},
          {"origin", origin},
          {"size", size},
          {"execresult", std::move(execresult)}};
}

// Wider than what thumbnailify can load: .ico, .svg and .bmp pass here, get no scaled thumbnail,
// and storePicture puts a copy of the picture in its place.
constexpr const char* supportImageExtNames[] = {".jpg", ".jpeg", ".png", ".ico", ".svg", ".bmp", ".gif"};

// The picture checks: its type and its size. The refusal, or nothing.
std::optional<Answer> pictureRefusal(const core::AppContext& ctx, const httplib::MultipartFormData& file,
                                     Refusal form) {
  const std::string ext = lowerCase(extensionOf(file.filename));
  if (std::find(std::begin(supportImageExtNames), std::end(supportImageExtNames), ext) ==
      std::end(supportImageExtNames)) {
    return refusal("不支持的上传文件类型: " + ext, form);
  }
  const int64_t maxSize = ctx.settings.app.ImageMaxSize;
  // A picture of exactly the maximum size passes. The cast keeps the comparison signed, like the
  // setting.
  if (static_cast<int64_t>(file.content.size()) > maxSize) {
    return refusal("上传文件太大, 最大文件大小限制为（byte）: " + std::to_string(maxSize), form);
  }
  return std::nullopt;
}

// What the endpoints need for the record and the answer: the content's digest, the stored file
// name (digest plus extension), and the sub-directory, empty for none.
struct StoredPicture {
  std::string digest, name, sub;
};

// Stores the picture and its thumbnail (a copy of the picture when none can be made).
std::expected<StoredPicture, Failure> storePicture(core::AppContext& ctx, const httplib::MultipartFormData& file,
                                                   const std::string& subdirectory) {
  const auto& a = ctx.settings.app;
  // A thumbnail has its picture's name: in one folder it would replace the picture.
  if (sameFolder(a.ImageSavePath, a.ThumbnailSavePath)) {
    return std::unexpected(Failure::external("ThumbnailSavePath must differ from ImageSavePath"));
  }
  // The name depends on the content and extension alone, so the same picture sent twice to one
  // sub-directory lands on the same file. The sub-directory is reduced to one element before it
  // becomes part of a path.
  StoredPicture picture{host::EncodeMD5(file.content), "", lastElement(subdirectory)};
  // The extension is put in lower case: `Cat.JPG` is stored as the digest followed by `.jpg`.
  picture.name = picture.digest + lowerCase(extensionOf(file.filename));
  const std::string pictures = directory(ctx, a.ImageSavePath);
  // Has to precede the thumbnail, which is read back from this stored file.
  if (auto stored = store(pictures, picture.sub, picture.name, file.content); !stored) {
    return std::unexpected(stored.error());
  }
  const std::string thumbnails = directory(ctx, a.ThumbnailSavePath);
  // Must match the path store() has just written, or the thumbnail step finds no picture.
  const std::string path = (picture.sub.empty() ? pictures : pictures + picture.sub) + "/" + picture.name;
  // The box is at least 1 × 1. A limit of 0 would ask for an empty picture, and a negative one
  // would turn into a huge unsigned number, which means no limit.
  auto thumbnail =
      thumbnailify(path, thumbnails, picture.sub, static_cast<uint64_t>(std::max<int64_t>(a.ThumbnailMaxWidth, 1)),
                   static_cast<uint64_t>(std::max<int64_t>(a.ThumbnailMaxHeight, 1)));
  if (!thumbnail) {
    logging::Error("thumbnailify_err", thumbnail.error());
    // Uses the lower-case name thumbnailify would have given, so the thumbnail is found under the
    // same name either way. Only when this copy fails too does the upload fail, with the picture
    // itself already stored.
    if (auto copied = store(thumbnails, picture.sub, lowerCase(picture.name), file.content); !copied) {
      return std::unexpected(std::move(copied.error()).tagged("CreateThumbnail err "));
    }
  }
  return picture;
}

}  // namespace

Result UploadFile(Request& r) {
  const std::string id = r.param("id");
  // The route's `name` is the sub-directory, not the file's name; that comes from the form part.
  const std::string sub = lastElement(r.param("name"));
  logging::Info("UploadFile ", http::formatKeys(r.http.keys), id, r.param("name"));
  const auto* file = uploaded(r.http, "file");
  if (!file) return unparsedForm();

  const auto& a = r.ctx.settings.app;
  const std::string ext = extensionOf(file->filename);
  // An empty list allows every type. The comparison is exact, so `.PDF` does not match an entry
  // `.pdf`.
  if (!a.FileAllowType.empty() &&
      std::find(a.FileAllowType.begin(), a.FileAllowType.end(), ext) == a.FileAllowType.end()) {
    return refusal("不支持的文件类型： " + ext, Refusal::Plain);
  }
  if (static_cast<int64_t>(file->content.size()) > a.FileMaxSize) {
    return refusal("上传文件太大, 最大限制为(byte): " + std::to_string(a.FileMaxSize), Refusal::Plain);
  }
  const std::string digest = host::EncodeMD5(file->content);
  // Keeps the extension as sent, unlike storePicture, which puts it in lower case.
  const std::string stored = digest + ext;
  // Stored before it is recorded: if the record fails, the request fails but the file remains on
  // disk.
  if (auto written = store(directory(r.ctx, a.FileSavePath), sub, stored, file->content); !written) {
    return std::unexpected(written.error());
  }

  const auto size = file->content.size();
  auto result =
      record(r, r.http.request.get_header_value("optname"), [&](const std::string& name) -> std::optional<db::Value> {
        // These names must be in lower case, as recordParams lowers a parameter's name before
        // asking. Names not handled here are read from the form.
        if (name == "username") return r.user();
        if (name == "docname") return file->filename;
        if (name == "newdocname") return stored;
        if (name == "docpath") return sub;
        if (name == "dictid") return id;
        if (name == "filesize") return static_cast<int64_t>(size);
        return std::nullopt;
      });
  if (!result) return std::unexpected(result.error());
  return Raw{200, answer(digest, stored, file->filename, size, std::move(*result))};
}

Result UploaderImage(Request& r) {
  logging::Info("UploaderImage ", http::formatKeys(r.http.keys));
  const std::string optname = r.http.request.get_header_value("optname");
  const auto* file = uploaded(r.http, "file");
  if (!file) return unparsedForm();
  // Type and size are checked before anything is written.
  if (auto refused = pictureRefusal(r.ctx, *file, Refusal::Plain)) return std::move(*refused);
  // The header serves twice: storePicture keeps only its last path element as the folder, while
  // the record below looks up the statement by the whole value.
  auto picture = storePicture(r.ctx, *file, optname);
  if (!picture) return std::unexpected(picture.error());
  // The picture stays stored and is answered whatever becomes of its record.
  auto result = record(r, optname, [&](const std::string& name) -> std::optional<db::Value> {
    if (name == "username") return r.user();
    if (name == "picname") return file->filename;
    if (name == "newpicname") return picture->name;
    if (name == "picpath") return picture->sub;
    return std::nullopt;
  });
  // A failed record and an absent one look alike to the client: `execresult` is null and the
  // status is 200.
  return Raw{200, answer(picture->digest, picture->name, file->filename, file->content.size(),
                         result ? std::move(*result) : json())};
}

Result UploaderTmrImage(Request& r) {
  logging::Info("UploaderTmrImage ", http::formatKeys(r.http.keys));
  const auto* file = uploaded(r.http, "file");
  if (!file) return unparsedForm();
  if (auto refused = pictureRefusal(r.ctx, *file, Refusal::WithMsg)) return std::move(*refused);
  // The sub-directory comes from the header `projuctid`, which is also available to the statement
  // as a parameter below.
  auto picture = storePicture(r.ctx, *file, r.http.request.get_header_value("projuctid"));
  if (!picture) return std::unexpected(picture.error());
  auto result = record(r, "insertcustompic", [&](const std::string& name) -> std::optional<db::Value> {
    // These parameters come from request headers of the same name, not from form fields; an absent
    // header gives an empty string.
    for (const char* header : {"pfid", "optid", "catchtime", "picclass", "pastureid", "projuctid"}) {
      if (name == header) return r.http.request.get_header_value(header);
    }
    if (name == "picname") return file->filename;
    if (name == "picpath") return picture->sub;
    if (name == "newpicname") return picture->name;
    if (name == "username") return r.user();
    return std::nullopt;
  });
  json body = answer(picture->digest, picture->name, file->filename, file->content.size(),
                     result ? std::move(*result) : json());
  // Added on top of the common answer, the counterpart of the "fail" in this endpoint's refusals.
  body["msg"] = "ok";
  return Raw{200, std::move(body)};
}

Result UploadFiles(Request& r) {
  logging::Info("UploadFiles ", http::formatKeys(r.http.keys));
  if (!r.http.request.is_multipart_form_data()) return std::unexpected(Failure::badBody("not a multipart form"));
  const auto parts = r.http.request.files.equal_range("upload");
  // A form without an `upload` part is no error: it gets an empty 200.
  if (parts.first == parts.second) return Bare{200};
  // Files under their own names never go where the stored files live.
  const auto& a = r.ctx.settings.app;
  for (const std::string* stored : {&a.FileSavePath, &a.ImageSavePath, &a.ThumbnailSavePath}) {
    if (sameFolder(*stored, a.UploadFilesPath)) {
      return std::unexpected(
          Failure::external("UploadFilesPath must differ from FileSavePath, ImageSavePath and ThumbnailSavePath"));
    }
  }
  const std::string dir = directory(r.ctx, a.UploadFilesPath);
  // Files are written one after another, and the first failure ends the request; those already
  // written stay.
  for (auto part = parts.first; part != parts.second; ++part) {
    host::consoleLine(part->second.filename);
    // A client may send a whole path: `C:\docs\a.txt` is stored as `a.txt`. A name that reduces to
    // nothing, such as `..`, is refused.
    const std::string name = lastElement(part->second.filename);
    if (name.empty()) return std::unexpected(Failure::validation("no file name: " + part->second.filename));
    // The name is the client's own here, so a later upload of the same name replaces the earlier
    // file.
    if (auto written = writeWhole(dir, name, part->second.content); !written) {
      return std::unexpected(Failure::external(written.error()));
    }
  }
  return Envelope{200, http::e::SUCCESS, "upload successful \n"};
}

}  // namespace files
