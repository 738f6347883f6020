// Uploads, thumbnails, downloads and removal over the real server, in an
// installation directory of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>

#include "files/storage.hpp"
#include "host/digest.hpp"
#include "support/app_server.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::AppServer;

// The picture is fitted into 200 x 200 with its proportions kept: 1000 x 500 is divided by 5 into
// 200 x 100. One that already fits is not enlarged, and a side does not fall to 0: 1000 x 1 would
// give a height of 0.2 and gets 1.
TEST(Thumbnails, SizeRule) {
  const struct {
    uint64_t w, h, tw, th;
  } cases[] = {{1000, 500, 200, 100}, {500, 1000, 100, 200}, {150, 100, 150, 100}, {200, 200, 200, 200},
               {1000, 1, 200, 1},     {1, 1000, 1, 200},     {401, 3, 200, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(files::thumbnailSize(c.w, c.h, 200, 200), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
  }
  // JPEGs are decoded smaller while at least twice the thumbnail remains.
  const struct {
    // At 1600 x 3200 a factor of 8 leaves 200 x 400, exactly twice the thumbnail, and is taken. At
    // 1592 it would leave a width of 199, just too little, so the factor is 4. The .png would have
    // room for 8 but stays at 1, since the rule is for JPEG alone.
    const char* ext;
    uint64_t w, h, tw, th;
    int shrink;
  } shrinks[] = {{".jpg", 4000, 3000, 200, 150, 8}, {".jpeg", 1601, 3203, 100, 200, 8},
                 {".jpg", 1600, 3200, 100, 200, 8}, {".jpg", 1592, 3184, 100, 200, 4},
                 {".jpg", 300, 600, 100, 200, 1},   {".png", 4000, 3000, 200, 150, 1}};
  for (const auto& c : shrinks) {
    EXPECT_EQ(files::jpegShrink(c.ext, c.w, c.h, c.tw, c.th), c.shrink) << c.ext << " " << c.w << "x" << c.h;
  }
}

TEST(Names, SubDirectoriesAndExtensions) {
  // The last element holds no separator, and ".." yields nothing instead of the parent directory,
  // so a client's name cannot climb out of the folder it is put in. extensionOf keeps the dot and
  // the letter case.
  EXPECT_EQ(files::lastElement("../x"), "x");
  EXPECT_EQ(files::lastElement("a/../../b.txt"), "b.txt");
  EXPECT_EQ(files::lastElement(".."), "");
  EXPECT_EQ(files::lastElement("/etc/"), "etc");
  EXPECT_EQ(files::extensionOf("Plan.PDF"), ".PDF");
  EXPECT_EQ(files::extensionOf("README"), "");
}

// A PNG of w × h pixels.
std::string png(int w, int h) {
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, w, h, "bands", 3, nullptr), 0);
  void* buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(vips_pngsave_buffer(black, &buffer, &length, nullptr), 0);
  std::string bytes(static_cast<const char*>(buffer), length);
  // The string above holds a copy, so the buffer can go. It belongs to the caller and comes from
  // GLib's allocator, hence g_free and not free.
  g_free(buffer);
  g_object_unref(black);
  return bytes;
}

// The picture of w × h pixels in a format by its saver's name ("jpegsave_buffer", "gifsave_buffer").
std::string picture(int w, int h, const char* saver) {
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, w, h, "bands", 3, nullptr), 0);
  VipsBlob* blob = nullptr;
  // vips_call finds the operation by its name at run time, so one function serves several formats.
  // If it fails, blob stays null and the picture comes back empty, with the failure already
  // recorded.
  EXPECT_EQ(vips_call(saver, black, &blob, nullptr), 0) << vips_error_buffer();
  std::string bytes;
  if (blob) {
    size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    bytes.assign(static_cast<const char*>(data), length);
    // vips_blob_get only lends the memory, so the bytes are copied before the reference is given
    // up.
    vips_area_unref(VIPS_AREA(blob));
  }
  g_object_unref(black);
  return bytes;
}

// A small PNG whose header claims w × h pixels (its IHDR rewritten, CRC and all).
std::string claimedPng(uint32_t w, uint32_t h) {
  // The pixel data stay those of a 4 x 4 picture, so the file is tiny whatever size its header
  // claims.
  std::string bytes = png(4, 4);
  auto put = [&](std::size_t at, uint32_t v) {
    // PNG stores integers with the highest byte first: i = 0 shifts by 24, i = 3 by 0.
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // The signature takes bytes 0 to 7, the length and type of the first chunk bytes 8 to 15, so the
  // width starts at 16 and the height at 20.
  put(16, w);
  put(20, h);
  uint32_t crc = 0xFFFFFFFF;  // over the chunk type and data: bytes 12 … 28
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    // 0 - (crc & 1) has all bits set when the low bit is 1 and none otherwise, so the polynomial
    // is applied exactly when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  // With a wrong checksum a reader may turn the file down as damaged, and the test would no longer
  // be about the claimed size.
  put(29, ~crc);
  return bytes;
}

// A file that vips cannot open gives {0, 0}, so a missing thumbnail shows as a failed size
// comparison and not as a crash.
std::pair<int, int> imageSize(const std::string& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) return {0, 0};
  std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return size;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The uploads name one of these statements in optname, and params says which of an upload's values
// go to which placeholder. The spaces and capitals in " FileSize ,UserName " belong to the test:
// the row must still receive the size and the user. deletepicAsCaller deletes only when its second
// value is clerk, which shows whose name was bound.
constexpr const char* setup = R"sql(
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('insertdoc', 'INSERT INTO eq_doc (dictid, docname, newdocname, docpath, filesize, username) VALUES (?, ?, ?, ?, ?, ?)',
   'dictid,docname,newdocname,docpath, FileSize ,UserName '),
  ('pics', 'INSERT INTO eq_pic (picname, newpicname, picpath, username, catchtime) VALUES (?, ?, ?, ?, ?)',
   'picname,newpicname,picpath,username,catchtime'),
  ('insertcustompic', 'INSERT INTO eq_pic (picname, newpicname, picpath, pastureid, pfid) VALUES (?, ?, ?, ?, ?)',
   'picname,newpicname,picpath,pastureid,pfid'),
  ('deletepic', 'DELETE FROM eq_pic WHERE id = ?', 'id'),
  ('deletepicAsCaller', 'DELETE FROM eq_pic WHERE id = ? AND ? = ''clerk''', 'id, jwt_username'),
  ('failingdelete', 'DELETE FROM no_such_table WHERE id = ?', 'id');
)sql";

// One server and one directory serve the whole suite, so the tests keep apart by using
// sub-directories of their own, such as docs, shared, gone and spelled, and find their records by
// that path.
class Files : public testing_support::AppSuite {
 protected:
  inline static fs::path root;

  static void SetUpTestSuite() {
    // The process id keeps runs at the same time out of each other's files.
    root = fs::temp_directory_path() / ("tmrd-files-" + std::to_string(::getpid()));
    fs::create_directories(root);
    start("files", setup, [](setting::Settings& s) {
      s.CurrentPath = root.string() + "/";
      s.app.FileSavePath = "uploads/file/";
      s.app.ImageSavePath = "uploads/images/";
      s.app.ThumbnailSavePath = "uploads/thumbnail/";
      s.app.UploadFilesPath = "uploads/";
      // 2 << 20 is 2097152 bytes and lies above BodyMaxSize, where 1 stands for one MiB. The gap
      // lets RefusalsAndFailures show that an upload is not held to the limit for JSON bodies.
      s.app.FileMaxSize = 2 << 20;
      s.app.FileAllowType = {".txt", ".pdf", ".bin"};
      s.app.ImageMaxSize = 100000;
      s.app.ThumbnailMaxWidth = 200;
      s.app.ThumbnailMaxHeight = 200;
      s.server.BodyMaxSize = 1;
    });
  }
  static void TearDownTestSuite() {
    // The function here hides the one of the base class, which therefore has to be called by name.
    // The directory the server works in is removed after that.
    AppSuite::TearDownTestSuite();
    fs::remove_all(root);
  }

  // Sends one file as a multipart form in the name of clerk. An upload's other values, such as
  // optname, pastureid or pfid, travel as headers, and the token is added to them.
  static httplib::Result upload(const std::string& path, const std::string& field, const std::string& name,
                                const std::string& content, httplib::Headers headers = {}) {
    headers.emplace("token", AppServer::token("clerk"));
    return app->client().Post(path, headers,
                              httplib::MultipartFormDataItems{{field, content, name, "application/octet-stream"}});
  }
  static json uploadJson(const std::string& path, const std::string& name, const std::string& content,
                         httplib::Headers headers = {}) {
    auto res = upload(path, "file", name, content, std::move(headers));
    EXPECT_TRUE(res);
    // With exceptions switched off, a reply that is not JSON becomes a discarded value. That is
    // why PicturesGetThumbnails asks for an object before it reads the file name.
    return res ? json::parse(res->body, nullptr, false) : json();
  }
  static httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
    headers.emplace("token", AppServer::token("clerk"));
    return app->client().Get(path, headers);
  }
  // Returns the first column of the first row as text, so it serves to fetch an id as well as a
  // count. The statement must return a row, since the indexes are not checked.
  static std::string count(const std::string& sql) { return testing_support::textRows(app->context().pool, sql)[0][0]; }
};

TEST_F(Files, DocumentsAreStoredRecordedAndServed) {
  // The file is stored under the MD5 of its content plus the extension, so equal content in one
  // directory is one file. The 7 in the path becomes dictid and docs the sub-directory; optname
  // picks the statement that writes the record.
  const json stored = uploadJson("/authdata/upload/7/docs", "notes.txt", "hello", {{"optname", "insertdoc"}});
  EXPECT_EQ(stored["hash"], "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(stored["filename"], "5d41402abc4b2a76b9719d911017c592.txt");
  EXPECT_EQ(stored["origin"], "notes.txt");
  EXPECT_EQ(stored["size"], 5);
  EXPECT_EQ(stored["execresult"]["RowsAffected"], 1);
  EXPECT_EQ(readFile(root / "uploads/file/docs/5d41402abc4b2a76b9719d911017c592.txt"), "hello");
  const auto row =
      testing_support::textRows(app->context().pool, "SELECT id, dictid, docpath, filesize, username FROM eq_doc");
  // The query has no WHERE, so this test has to run before those that add further documents. It
  // stands first among them, and tests run in the order of their definition unless shuffled.
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][1], "7");
  EXPECT_EQ(row[0][2], "docs");
  EXPECT_EQ(row[0][3], "5");
  EXPECT_EQ(row[0][4], "clerk");

  // Served with its type and time, by range and conditionally.
  auto file = get("/authdata/downloadfile/" + row[0][0]);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "hello");
  EXPECT_EQ(file->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(file->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(file->get_header_value("Content-Security-Policy"), "sandbox");
  const std::string modified = file->get_header_value("Last-Modified");
  ASSERT_FALSE(modified.empty());
  // Sending back the server's own time must count as unchanged, so equal times have to give 304
  // and not just earlier ones.
  EXPECT_EQ(get("/authdata/downloadfile/" + row[0][0], {{"If-Modified-Since", modified}})->status, 304);
  // A range counts from 0 and includes both ends: bytes 1 to 2 of "hello" are "el".
  auto part = get("/authdata/downloadfile/" + row[0][0], {{"Range", "bytes=1-2"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "el");
  auto directory = get("/authdata/getfileraw/docs");
  EXPECT_EQ(directory->status, 404);                                             // a directory
  EXPECT_EQ(directory->get_header_value("Content-Security-Policy"), "sandbox");  // as a stored file would be
  EXPECT_EQ(get("/authdata/downloadfile/999")->body, "404 page not found\n");
}

TEST_F(Files, RefusalsAndFailures) {
  // Checks the status and hands back the body, so that each case compares the complete answer and
  // not a part of its message.
  auto refused = [&](const std::string& path, const std::string& name, const std::string& content) {
    auto res = upload(path, "file", name, content);
    EXPECT_EQ(res->status, 400) << res->body;
    return json::parse(res->body);
  };
  // .pdf is allowed but .PDF is not: document extensions are compared with their letter case.
  EXPECT_EQ(refused("/authdata/upload/1/x", "Plan.PDF", "x"), (json{{"message", "不支持的文件类型： .PDF"}}));
  // One byte above the limit. Together with the upload of exactly 2 << 20 bytes below, this fixes
  // the limit as inclusive.
  EXPECT_EQ(refused("/authdata/upload/1/x", "big.bin", std::string((2 << 20) + 1, 'b')),
            (json{{"message", "上传文件太大, 最大限制为(byte): 2097152"}}));
  EXPECT_EQ(refused("/authdata/uploaderimage", "photo.tiff", "x"), (json{{"message", "不支持的上传文件类型: .tiff"}}));
  EXPECT_EQ(refused("/authdata/uploaderTmrImage", "photo.png", std::string(100001, 'p')),
            (json{{"message", "上传文件太大, 最大文件大小限制为（byte）: 100000"}, {"msg", "fail"}}));
  EXPECT_EQ(refused("/authdata/upload/1/x", "", "x"), (json{{"message", "Can not parse form"}, {"msg", "fail"}}));

  // A file exactly at the limit, above the 1 MiB JSON body limit, is accepted.
  EXPECT_EQ(uploadJson("/authdata/upload/1/x", "big.bin", std::string(2 << 20, 'b'))["size"], 2 << 20);
  // A JSON body above [server] BodyMaxSize is refused before it is read: the
  // client reads a 413, or finds the connection closed while it still sends.
  auto res = app->client().Post("/authdata/GetDataByName", {{"token", AppServer::token("clerk")}},
                                std::string((1 << 20) + 10, ' '), "application/json");
  EXPECT_TRUE(!res || res->status == 413) << res->status;

  // A sub-directory that cannot be made stops the upload: no record, an answer that says so.
  std::ofstream(root / "uploads/file/blocked") << "a file where the directory would be";
  // Earlier uploads may have left records, so the number is compared with itself and not with 0.
  const std::string before = count("SELECT COUNT(*) FROM eq_doc");
  // "blocked" is a regular file, so a directory of that name cannot be made. This fails for root
  // too, whom missing permissions would not stop.
  const json failed = uploadJson("/authdata/upload/1/blocked", "a.txt", "abc", {{"optname", "insertdoc"}});
  EXPECT_EQ(failed["msg"], "fail") << failed;
  EXPECT_EQ(count("SELECT COUNT(*) FROM eq_doc"), before);
}

TEST_F(Files, PicturesGetThumbnails) {
  // Unlike a document's, a picture's extension is accepted in capitals, and the stored name has it
  // in small letters.
  const json stored = uploadJson("/authdata/uploaderimage", "photo.PNG", png(400, 100), {{"optname", "pics"}});
  ASSERT_TRUE(stored.is_object() && stored.contains("filename")) << stored;
  const std::string name = stored["filename"];
  // An MD5 in hexadecimal takes 32 characters; what follows is the extension.
  EXPECT_EQ(name.substr(32), ".png");
  EXPECT_EQ(stored["execresult"]["RowsAffected"], 1);  // optname is also the statement
  EXPECT_EQ(imageSize((root / "uploads/images/pics" / name).string()), std::make_pair(400, 100));
  // The width decides here: 400 is halved to fit 200, and the height goes with it from 100 to 50.
  // The original above keeps its size.
  EXPECT_EQ(imageSize((root / "uploads/thumbnail/pics" / name).string()), std::make_pair(200, 50));

  // A sub-directory is reduced to its last element (and "../x" names no statement).
  const json climbing = uploadJson("/authdata/uploaderimage", "c.png", png(20, 20), {{"optname", "../x"}});
  EXPECT_EQ(climbing["execresult"], nullptr);
  EXPECT_TRUE(fs::exists(root / "uploads/images/x" / climbing["filename"].get<std::string>()));

  // A picture that fits is re-encoded at its size; an .svg's thumbnail is a copy.
  const json small = uploadJson("/authdata/uploaderTmrImage", "s.png", png(150, 100),
                                {{"projuctid", "t"}, {"pastureid", "1"}, {"pfid", "9"}});
  EXPECT_EQ(small["msg"], "ok");
  EXPECT_EQ(imageSize((root / "uploads/thumbnail/t" / small["filename"].get<std::string>()).string()),
            std::make_pair(150, 100));
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  const json drawing = uploadJson("/authdata/uploaderimage", "d.svg", svg);
  EXPECT_EQ(drawing["execresult"], nullptr);
  EXPECT_EQ(readFile(root / "uploads/thumbnail" / drawing["filename"].get<std::string>()), svg);
  // JPEG and GIF keep their format.
  // A large JPEG is decoded at 1/8 first and still gets the exact size.
  const struct {
    // 300 x 600 fits as exactly 100 x 200. For 1601 x 3203 the width comes to 99.97, so it has to
    // be rounded and not cut off to 99, and it must be worked out from the full size, since 1601
    // does not divide evenly by 8.
    const char* name;
    const char* saver;
    int w, h;
  } formats[] = {{"p.jpg", "jpegsave_buffer", 300, 600},
                 {"big.jpg", "jpegsave_buffer", 1601, 3203},
                 {"p.gif", "gifsave_buffer", 300, 600}};
  for (const auto& [file, saver, w, h] : formats) {
    const json kept = uploadJson("/authdata/uploaderimage", file, picture(w, h, saver));
    const auto thumbnail = root / "uploads/thumbnail" / kept["filename"].get<std::string>();
    EXPECT_EQ(imageSize(thumbnail.string()), std::make_pair(100, 200)) << file;
    // The first bytes identify the format, so an equal beginning means that the thumbnail was
    // saved in the format of its picture.
    EXPECT_EQ(readFile(thumbnail).substr(0, 3),
              readFile(root / "uploads/images" / kept["filename"].get<std::string>()).substr(0, 3));
  }
  // A picture whose header claims 400 million pixels is not decoded: its copy is the thumbnail.
  const std::string bomb = claimedPng(20000, 20000);
  const json claimed = uploadJson("/authdata/uploaderimage", "bomb.png", bomb);
  // Equal bytes show a plain copy, since re-encoding would have written other ones.
  EXPECT_EQ(readFile(root / "uploads/thumbnail" / claimed["filename"].get<std::string>()), bomb);
  // A .png that is no picture falls back to a copy as well.
  const json broken = uploadJson("/authdata/uploaderimage", "x.png", "not a png");
  EXPECT_EQ(readFile(root / "uploads/thumbnail" / broken["filename"].get<std::string>()), "not a png");

  // Served by id: the picture and its thumbnail.
  const std::string id = count("SELECT id FROM eq_pic WHERE picpath = 'pics'");
  EXPECT_EQ(app->client()
                .Post("/authdata/getoriginimage/" + id, {{"token", AppServer::token("clerk")}}, "", "text/plain")
                ->get_header_value("Content-Type"),
            "image/png");
  // imageSize needs a path, so the reply goes through a file. The stream is a temporary and is
  // closed at the end of its statement, before the path is opened.
  EXPECT_EQ(imageSize([&] {
              const std::string path = (root / "thumb.png").string();
              std::ofstream(path, std::ios::binary) << get("/authdata/getthumbnailimage/" + id)->body;
              return path;
            }()),
            std::make_pair(200, 50));
}

TEST_F(Files, SharedFilesAndRemoval) {
  // The same content twice: one file, two records.
  uploadJson("/authdata/upload/1/shared", "one.txt", "same", {{"optname", "insertdoc"}});
  uploadJson("/authdata/upload/2/shared", "two.txt", "same", {{"optname", "insertdoc"}});
  const auto ids = testing_support::textRows(app->context().pool, "SELECT id FROM eq_doc WHERE docpath = 'shared'");
  ASSERT_EQ(ids.size(), 2u);
  const fs::path file = root / "uploads/file/shared" / (host::EncodeMD5("same") + ".txt");
  // Removal goes by the record's id, and the file goes with the last record that names it. The
  // calls build on each other: the first leaves the file, the second takes it, and the repeated
  // one finds no record and fails.
  auto remove = [&](const std::string& id) {
    return app->post("/authdata/removefile/" + id, json::object(), AppServer::token("clerk"));
  };
  EXPECT_EQ(remove(ids[0][0])["data"], "OK");
  EXPECT_TRUE(fs::exists(file));  // still the other record's
  EXPECT_EQ(remove(ids[1][0])["data"], "OK");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(remove(ids[1][0])["msg"], "fail");

  // A record whose file is already gone stays, and the answer says why.
  uploadJson("/authdata/upload/3/gone", "g.txt", "gone", {{"optname", "insertdoc"}});
  const std::string gone = count("SELECT id FROM eq_doc WHERE docpath = 'gone'");
  fs::remove(root / "uploads/file/gone" / (host::EncodeMD5("gone") + ".txt"));
  EXPECT_EQ(remove(gone)["msg"], "fail");
  EXPECT_EQ(count("SELECT COUNT(*) FROM eq_doc WHERE docpath = 'gone'"), "1");

  // Pictures: a failing statement removes nothing; a successful one the picture and its thumbnail.
  const json picture = uploadJson("/authdata/uploaderimage", "r.png", png(10, 10), {{"optname", "pics"}});
  const std::string picname = "pics/" + picture["filename"].get<std::string>();
  const std::string pid = count("SELECT MAX(id) FROM eq_pic");
  // The statement is sent by name and its parameters by position, here the id. picname is relative
  // and stands for the picture and the thumbnail alike, each below its own folder.
  auto removePicture = [&](const std::string& statement) {
    return app->post("/authdata/removeimage", {{"name", statement}, {"picname", picname}, {"params", {std::stoi(pid)}}},
                     AppServer::token("clerk"));
  };
  // The failing and the unknown statement come before deletepic, which uses up the record and both
  // files.
  EXPECT_EQ(removePicture("failingdelete")["msg"], "fail");
  EXPECT_TRUE(fs::exists(root / "uploads/images" / picname));
  EXPECT_EQ(removePicture("noSuchStatement")["data"], nullptr);
  EXPECT_EQ(removePicture("deletepic")["msg"], "ok");
  EXPECT_FALSE(fs::exists(root / "uploads/images" / picname));
  EXPECT_FALSE(fs::exists(root / "uploads/thumbnail" / picname));

  // A positional parameter at the caller's place is passed over: the caller is clerk, whatever is sent.
  uploadJson("/authdata/uploaderimage", "s.png", png(12, 12), {{"optname", "pics"}});
  const std::string second = count("SELECT MAX(id) FROM eq_pic");
  // The statement deletes only if its second value is clerk, so the missing row proves that
  // "mallory" was not bound. The picture named here does not exist, and the answer is ok all the
  // same.
  EXPECT_EQ(app->post("/authdata/removeimage",
                      {{"name", "deletepicAsCaller"}, {"picname", "pics/none.png"}, {"params", {second, "mallory"}}},
                      AppServer::token("clerk"))["msg"],
            "ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM eq_pic WHERE id = " + second), "0");
}

TEST_F(Files, NothingOutsideItsDirectory) {
  // The target really exists, so a 404 below comes from a refusal and not from a missing file. It
  // can be reached in two ways: by climbing out with ".." and through the link inside the served
  // folder.
  std::ofstream(root / "secret.txt") << "secret";
  fs::create_directories(root / "uploads/file");
  fs::create_symlink(root / "secret.txt", root / "uploads/file/link.txt");
  // The names come both plain and percent-encoded, because a check made before decoding would
  // overlook "..%2F". The last one decodes to a name with a zero byte, at which C file functions
  // would stop reading.
  for (const char* name :
       {"..", "../secret.txt", "..%2Fsecret.txt", "%2E%2E%2Fsecret.txt", "link.txt", "%2Fetc%2Fpasswd", "a%00b"}) {
    auto res = get(std::string("/authdata/getfileraw/") + name);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << name;
  }
  // A stored path that leads outside is not served either.
  testing_support::textRows(app->context().pool,
                            "INSERT INTO eq_doc (id, newdocname, docpath) VALUES (900, 'secret.txt', '../..')");
  // The record was written straight into the table. From uploads/file, "../.." leads to the root,
  // where secret.txt lies, so the stored path is checked when it is used and not just when it is
  // written.
  EXPECT_EQ(get("/authdata/downloadfile/900")->status, 404);
  EXPECT_EQ(app->post("/authdata/removefile/900", json::object(), AppServer::token("clerk"))["msg"], "fail");
  // A refused removal must also leave the file outside alone.
  EXPECT_TRUE(fs::exists(root / "secret.txt"));
}

TEST_F(Files, SeveralFilesUnderTheirOwnNames) {
  // Both parts use the same field name and must both be saved. They keep the client's names
  // instead of a hash, reduced to the last element: "a/../../b.txt" becomes b.txt directly in the
  // upload folder.
  auto res = app->client().Post("/authdata/uploads", {{"token", AppServer::token("clerk")}},
                                httplib::MultipartFormDataItems{{"upload", "first", "a/../../b.txt", "text/plain"},
                                                                {"upload", "second", "c.txt", "text/plain"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["data"], "upload successful \n");
  EXPECT_EQ(readFile(root / "uploads/b.txt"), "first");
  EXPECT_EQ(readFile(root / "uploads/c.txt"), "second");
}

TEST_F(Files, RecordsWhoseColumnsAreSpelledOtherwise) {
  uploadJson("/authdata/upload/4/spelled", "s.txt", "spelled", {{"optname", "insertdoc"}});
  uploadJson("/authdata/uploaderTmrImage", "s.png", png(300, 100), {{"projuctid", "spelled"}, {"pastureid", "1"}});
  const std::string doc = count("SELECT id FROM eq_doc WHERE docpath = 'spelled'");
  const std::string pic = count("SELECT id FROM eq_pic WHERE picpath = 'spelled'");
  // The uploads come first, with the columns as the statements spell them; the lookups afterwards
  // must find the path and the file name whatever their letter case. Both helpers are named
  // objects, so they last until the end of the test.
  testing_support::RespelledColumns docs(app->context().pool, "eq_doc",
                                         {{"docpath", "DocPath"}, {"newdocname", "NewDocName"}});
  testing_support::RespelledColumns pics(app->context().pool, "eq_pic",
                                         {{"picpath", "PICPATH"}, {"newpicname", "NewPicName"}});

  EXPECT_EQ(get("/authdata/downloadfile/" + doc)->body, "spelled");
  EXPECT_EQ(app->client()
                .Post("/authdata/getoriginimage/" + pic, {{"token", AppServer::token("clerk")}}, "", "text/plain")
                ->status,
            200);
  auto thumbnail = get("/authdata/getthumbnailimage/" + pic);
  EXPECT_EQ(thumbnail->status, 200);
  // The file name is read from the record, since a picture's stored name depends on the bytes that
  // png produced.
  EXPECT_EQ(thumbnail->body,
            readFile(root / "uploads/thumbnail/spelled" / count("SELECT NewPicName FROM eq_pic WHERE id = " + pic)));
  EXPECT_EQ(app->post("/authdata/removefile/" + doc, json::object(), AppServer::token("clerk"))["data"], "OK");
  // The file can only have been found through the respelled columns, so its absence shows that
  // removal read them as well.
  EXPECT_FALSE(fs::exists(root / "uploads/file/spelled" / (host::EncodeMD5("spelled") + ".txt")));
}

// Folders configured onto each other would overwrite stored files: refused, nothing written.
TEST(FilesMisconfigured, SharedFoldersAreRefused) {
  const fs::path dir = fs::temp_directory_path() / ("tmrd-folders-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A server of its own, because the folders of the shared one are distinct and the settings are
  // given at the start.
  testing_support::AppServer server("files_folders", "", [&](setting::Settings& s) {
    s.CurrentPath = dir.string() + "/";
    s.app.ImageSavePath = "";
    s.app.ThumbnailSavePath = "/";
    s.app.ImageMaxSize = 100000;
    // "uploads/file" and "uploads/file/" differ as text but name one folder, so comparing the bare
    // settings would not notice the clash.
    s.app.UploadFilesPath = "uploads/file";
    s.app.FileSavePath = "uploads/file/";
  });
  const httplib::Headers token{{"token", testing_support::AppServer::token("clerk")}};
  auto picture = server.client().Post("/authdata/uploaderimage", token,
                                      httplib::MultipartFormDataItems{{"file", png(4, 4), "p.png", "image/png"}});
  ASSERT_TRUE(picture);
  EXPECT_EQ(json::parse(picture->body)["data"], "ThumbnailSavePath must differ from ImageSavePath") << picture->body;
  auto files = server.client().Post("/authdata/uploads", token,
                                    httplib::MultipartFormDataItems{{"upload", "x", "app.ini", "text/plain"}});
  ASSERT_TRUE(files);
  EXPECT_NE(files->body.find("UploadFilesPath must differ"), std::string::npos) << files->body;
  // Folders may have been made on the way; a regular file would mean that part of an upload was
  // written.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  fs::remove_all(dir);
}

}  // namespace
