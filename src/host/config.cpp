/*
 * Turns conf/app.ini into the process-wide settings. Setup settles the directory, and load parses
 * the file there into nested maps of section, key and text, then passes one section after another
 * through a Mapper into a plain Settings value. A bad value does not stop the mapping at once: the
 * Mapper keeps its first error, and load turns the first one found into the failure message. Setup
 * publishes the four records only after the load and the id worker have both succeeded, so it has
 * to run before other code reads them.
 */
#include "host/config.hpp"

#include <ini.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/console.hpp"

namespace setting {
namespace {

namespace fs = std::filesystem;
using Section = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Section>;

// Strips blanks, tabs and line ends from both ends and keeps those inside: " a b " gives "a b".
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone, or none, ends here; substr would throw if given npos as its start.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Called by the ini parser for each key it reads; user is the IniFile that readIni passed in.
// Sections and keys come into being on first use, so a section split over two places in the file
// is merged.
int collect(void* user, const char* section, const char* name, const char* value) {
  (*static_cast<IniFile*>(user))[section][name] = value;  // a repeated key: the last one wins
  // Nonzero tells the parser that the pair was accepted; 0 would count as an error on that line.
  return 1;
}

// Either the whole file parses or the caller gets an error; what was collected before a bad line
// is dropped with the local map.
std::expected<IniFile, std::string> readIni(const std::string& path) {
  IniFile file;
  FILE* handle = std::fopen(path.c_str(), "r");
  if (!handle) return std::unexpected("open " + path + ": " + std::strerror(errno));
  const int line = ini_parse_file(handle, collect, &file);
  // Closed before the result is looked at, so the error return does not leak the handle.
  std::fclose(handle);
  if (line != 0) return std::unexpected(path + ": syntax error on line " + std::to_string(line));
  return file;
}

// Fills the fields of one record from one section; a key missing from the
// section leaves its field as it is.
class Mapper {
 public:
  // Keeps a reference to the section, not a copy: the section must outlive the Mapper.
  explicit Mapper(const Section& section) : section_(section) {}

  // Takes the value as the parser delivered it, without trimming. A key written with nothing after
  // it replaces the default by an empty string.
  void text(const char* key, std::string& field) {
    if (auto v = find(key)) field = *v;
  }
  // Splits at commas and trims each item: "a, b" gives "a" and "b". An empty item in the middle is
  // kept, so "a,,b" gives three items, while a comma at the very end adds none.
  void list(const char* key, std::vector<std::string>& field) {
    auto v = find(key);
    if (!v) return;
    // The file's list replaces the default instead of adding to it; a key with an empty value
    // therefore leaves an empty list, for example no CorsOrigins in place of "*".
    field.clear();
    if (v->empty()) return;
    std::stringstream items(*v);
    for (std::string item; std::getline(items, item, ',');) field.push_back(trim(item));
  }
  template <typename Number>
  void number(const char* key, Number& field) {
    auto v = find(key);
    if (!v) return;
    const std::string value = trim(*v);
    // A key that is present but empty means 0, unlike a missing key, which keeps the default.
    if (value.empty()) {
      field = 0;
      return;
    }
    // Parsed into a local first, so a bad value leaves the field untouched.
    Number parsed{};
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The whole text must be used up: "12x" stops at the x and is refused, as is a number too big
    // for the field's type. from_chars takes no leading "+", and no "-" for an unsigned field.
    if (ec != std::errc{} || end != value.data() + value.size()) {
      fail(key, "invalid number \"" + value + "\"");
      return;
    }
    field = parsed;
  }
  void seconds(const char* key, std::chrono::seconds& field) {
    // Starts from the present value, so a missing or invalid key writes the same duration back.
    int64_t count = field.count();
    number(key, count);
    field = std::chrono::seconds(count);
  }
  // Whole seconds in the file, held in milliseconds so that tests can set less.
  void seconds(const char* key, std::chrono::milliseconds& field) {
    // The cast drops fractions even when the key is missing: a preset 1500 ms would come back as
    // 1000 ms. The defaults read this way are whole seconds and pass unchanged.
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(field);
    seconds(key, whole);
    field = whole;
  }
  // A size written in `unit`s (1024 for KiB, 1 << 20 for MiB), held in bytes.
  void scaled(const char* key, int64_t& bytes, int64_t unit) {
    // The default goes through the unit too and must be a whole multiple of it to survive a
    // missing key: 65536 bytes with unit 1024 become 64 and then 65536 again.
    int64_t count = bytes / unit;
    number(key, count);
    // Checked by division before multiplying, because signed overflow is undefined. With a unit of
    // 1 << 20 the largest count accepted is 8796093022207.
    if (count > std::numeric_limits<int64_t>::max() / unit || count < std::numeric_limits<int64_t>::min() / unit) {
      fail(key, "too large");
      return;
    }
    bytes = count * unit;
  }
  // Only the exact spellings listed count, so "tRUE" is an error rather than false. An empty value
  // is false.
  void boolean(const char* key, bool& field) {
    auto v = find(key);
    if (!v) return;
    const std::string value = trim(*v);
    static const char* const truths[] = {"1",   "t",   "T", "true", "TRUE", "True", "yes",
                                         "YES", "Yes", "y", "Y",    "on",   "ON",   "On"};
    static const char* const lies[] = {"",   "0",  "f", "F", "false", "FALSE", "False", "no",
                                       "NO", "No", "n", "N", "off",   "OFF",   "Off"};
    for (const char* t : truths)
      if (value == t) {
        field = true;
        return;
      }
    for (const char* l : lies)
      if (value == l) {
        field = false;
        return;
      }
    fail(key, "invalid boolean \"" + value + "\"");
  }

  // Empty as long as no value was refused; otherwise the key and the reason, such as: PageSize:
  // invalid number "12x".
  const std::string& error() const { return error_; }

 private:
  // Returns nullopt for a missing key and an empty string for a key without a value; the readers
  // above treat the two differently.
  std::optional<std::string> find(const char* key) const {
    auto it = section_.find(key);
    if (it == section_.end()) return std::nullopt;
    return it->second;
  }
  // Keeps the first failure and ignores later ones, so the readers can be called in a row with a
  // single check at the end.
  void fail(const char* key, const std::string& why) {
    if (error_.empty()) error_ = std::string(key) + ": " + why;
  }

  const Section& section_;
  std::string error_;
};

// The four map functions share one signature so that mapTo can take any of them as its fill
// argument. A new setting needs a line here besides its field, or the file's value is never read.
std::string mapApp(Mapper& m, App& a) {
  m.text("JwtSecret", a.JwtSecret);
  m.number("PageSize", a.PageSize);
  m.text("PrefixUrl", a.PrefixUrl);
  m.text("RuntimeRootPath", a.RuntimeRootPath);
  m.text("FileSavePath", a.FileSavePath);
  m.number("FileMaxSize", a.FileMaxSize);
  m.list("FileAllowType", a.FileAllowType);
  m.text("ImageSavePath", a.ImageSavePath);
  // Still the MiB count at this point; load converts it to bytes after the mapping.
  m.number("ImageMaxSize", a.ImageMaxSize);
  m.list("ImageAllowExts", a.ImageAllowExts);
  m.text("ThumbnailSavePath", a.ThumbnailSavePath);
  m.number("ThumbnailMaxWidth", a.ThumbnailMaxWidth);
  m.number("ThumbnailMaxHeight", a.ThumbnailMaxHeight);
  m.text("UploadFilesPath", a.UploadFilesPath);
  m.text("ExportSavePath", a.ExportSavePath);
  m.text("QrCodeSavePath", a.QrCodeSavePath);
  m.text("FontSavePath", a.FontSavePath);
  m.text("LogSavePath", a.LogSavePath);
  m.text("LogSaveName", a.LogSaveName);
  m.text("LogFileExt", a.LogFileExt);
  m.text("TimeFormat", a.TimeFormat);
  m.text("MiniAppId", a.MiniAppId);
  m.text("MiniAppSecret", a.MiniAppSecret);
  m.text("WxApiUrl", a.WxApiUrl);
  m.seconds("WxApiTimeout", a.WxApiTimeout);
  m.number("LogValueMax", a.LogValueMax);
  m.scaled("WxAnswerMax", a.WxAnswerMax, 1024);
  m.text("PasswordStorage", a.PasswordStorage);
  m.number("LogKeepDays", a.LogKeepDays);
  return m.error();
}

// The type of the field picks the seconds overload: both kinds take whole seconds from the file.
// Ranges are not checked here; IdNode, for one, is judged when Setup builds the id worker.
std::string mapServer(Mapper& m, Server& s) {
  m.text("RunMode", s.RunMode);
  m.number("HttpPort", s.HttpPort);
  m.seconds("ReadTimeout", s.ReadTimeout);
  m.seconds("WriteTimeout", s.WriteTimeout);
  m.number("NoAuth", s.NoAuth);
  m.text("Mdns_servicename", s.Mdns_servicename);
  m.number("Mdns_serviceport", s.Mdns_serviceport);
  m.number("HttpsPort", s.HttpsPort);
  m.number("Https", s.Https);
  m.text("CrtPath", s.CrtPath);
  m.text("KeyPath", s.KeyPath);
  m.text("ServerName", s.ServerName);
  m.text("DisplayName", s.DisplayName);
  m.text("Description", s.Description);
  m.text("BOVIS", s.BOVIS);
  m.text("BOVISURL", s.BOVISURL);
  m.number("BOVISFarmId", s.BOVISFarmId);
  m.seconds("BOVISConnectTimeout", s.BOVISConnectTimeout);
  m.seconds("BOVISTimeout", s.BOVISTimeout);
  m.seconds("BOVISRunDeadline", s.BOVISRunDeadline);
  m.seconds("BOVISPushEvery", s.BOVISPushEvery);
  m.number("BodyMaxSize", s.BodyMaxSize);
  m.number("MaxBatchStatements", s.MaxBatchStatements);
  m.number("MaxTreeRows", s.MaxTreeRows);
  m.seconds("PlanLockWait", s.PlanLockWait);
  m.list("ProtectedTables", s.ProtectedTables);
  m.list("TokenFreeStatements", s.TokenFreeStatements);
  m.text("ListenAddress", s.ListenAddress);
  m.list("CorsOrigins", s.CorsOrigins);
  m.number("HstsMaxAge", s.HstsMaxAge);
  m.scaled("BOVISAnswerMax", s.BOVISAnswerMax, int64_t{1} << 20);
  m.text("BOVISApiKey", s.BOVISApiKey);
  m.text("BOVISApiKeyHeader", s.BOVISApiKeyHeader);
  m.list("ChartSources", s.ChartSources);
  m.text("ServiceUser", s.ServiceUser);
  m.number("AdminPort", s.AdminPort);
  m.text("AdminAddress", s.AdminAddress);
  m.seconds("LeaseTime", s.LeaseTime);
  m.seconds("InstanceSeenWithin", s.InstanceSeenWithin);
  m.number("IdNode", s.IdNode);
  m.number("StockUseDays", s.StockUseDays);
  m.number("StockWarnDays", s.StockWarnDays);
  return m.error();
}

std::string mapDatabase(Mapper& m, Database& d) {
  m.text("Type", d.Type);
  m.text("User", d.User);
  m.text("Password", d.Password);
  m.text("Host", d.Host);
  m.text("Name", d.Name);
  m.boolean("ShowXormlog", d.ShowXormlog);
  m.boolean("ShowGetSqllog", d.ShowGetSqllog);
  m.boolean("CacheApiSql", d.CacheApiSql);
  m.text("TablePrefix", d.TablePrefix);
  m.text("SqlMode", d.SqlMode);
  m.seconds("ConnectTimeout", d.ConnectTimeout);
  m.seconds("ReadTimeout", d.ReadTimeout);
  m.seconds("WriteTimeout", d.WriteTimeout);
  m.number("ErrMsgUnworded", d.ErrMsgUnworded);
  m.seconds("LongReadTimeout", d.LongReadTimeout);
  return m.error();
}

// The unsigned fields, such as BaudRate, refuse a negative number as invalid, while the signed
// ones, such as ParityMode, accept it.
std::string mapComm(Mapper& m, Comm& c) {
  m.text("PortName", c.PortName);
  m.number("BaudRate", c.BaudRate);
  m.number("DataBits", c.DataBits);
  m.number("StopBits", c.StopBits);
  m.number("ParityMode", c.ParityMode);
  m.boolean("RTSCTSFlowControl", c.RTSCTSFlowControl);
  m.number("InterCharacterTimeout", c.InterCharacterTimeout);
  m.number("MinimumReadSize", c.MinimumReadSize);
  m.boolean("Rs485Enable", c.Rs485Enable);
  m.boolean("Rs485RtsHighDuringSend", c.Rs485RtsHighDuringSend);
  m.boolean("Rs485RtsHighAfterSend", c.Rs485RtsHighAfterSend);
  m.boolean("Rs485RxDuringTx", c.Rs485RxDuringTx);
  m.number("Rs485DelayRtsBeforeSend", c.Rs485DelayRtsBeforeSend);
  m.number("Rs485DelayRtsAfterSend", c.Rs485DelayRtsAfterSend);
  m.number("FrameQueueMax", c.FrameQueueMax);
  return m.error();
}

// mapTo: one section onto one record; a missing section leaves the record unchanged.
template <typename Record>
std::string mapTo(const IniFile& file, const char* section, Record& record, std::string (*fill)(Mapper&, Record&)) {
  auto it = file.find(section);
  if (it == file.end()) return {};
  // The Mapper lives for this call alone, and fill returns its error as a copy, so nothing refers
  // to the section afterwards.
  Mapper mapper(it->second);
  return fill(mapper, record);
}

// Linux separates the arguments in this file with NUL bytes, so reading up to the first one gives
// the command as it was typed. If the file cannot be read, the word stays empty and GetCurrentPath
// reports it.
std::string firstCommandWord() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string word;
  std::getline(cmdline, word, '\0');
  return word;
}

}  // namespace

std::expected<std::string, std::string> GetCurrentPath() {
  std::string word = firstCommandWord();
  if (word.empty()) return std::unexpected("cannot read the program's command word");
  fs::path program;
  // A word with a slash is a path already; a bare name was found through PATH, so the search is
  // repeated here.
  if (word.find('/') != std::string::npos) {
    program = word;
  } else {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      // An empty PATH entry stands for the working directory.
      fs::path candidate = fs::path(dir.empty() ? "." : dir) / word;
      // Directories can pass the X_OK test as well, hence the second check.
      if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
        program = candidate;
        break;
      }
    }
    if (program.empty()) return std::unexpected("exec: \"" + word + "\": executable file not found in $PATH");
  }
  std::error_code ec;
  // A relative path is completed from the present working directory, so this must run before the
  // process changes it. Symbolic links are not followed: a program started through a link gets the
  // link's directory.
  fs::path absolute = fs::absolute(program, ec);
  if (ec) return std::unexpected(ec.message());
  std::string text = absolute.lexically_normal().string();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return std::unexpected("can not find \"/\" in " + text);
  // Keeps the slash, since callers append names directly: /opt/app/./prog gives /opt/app/.
  return text.substr(0, slash + 1);
}

// Touches no process-wide value. currentPath is joined as plain text, so it must end in "/" or be
// empty, which means the working directory.
std::expected<Settings, std::string> load(const std::string& currentPath) {
  Settings s;
  s.CurrentPath = currentPath;
  auto file = readIni(currentPath + "conf/app.ini");
  if (!file) return std::unexpected("setting.Setup, fail to parse 'conf/app.ini': " + file.error());

  // All four sections are mapped before the loop starts; the first error in the order app, server,
  // database, comm is the one returned, and the partly filled Settings is discarded.
  for (const std::string& error :
       {mapTo(*file, "app", s.app, mapApp), mapTo(*file, "server", s.server, mapServer),
        mapTo(*file, "database", s.database, mapDatabase), mapTo(*file, "comm", s.comm, mapComm)}) {
    if (!error.empty()) return std::unexpected("Cfg.MapTo RedisSetting err: " + error);
  }

  // Must run once, after the mapping: 5 in the file becomes 5242880 bytes.
  s.app.ImageMaxSize *= int64_t{1024} * 1024;
  // Certificate and key are named relative to the installation. When left unset they become the
  // bare directory, so an empty path no longer marks them as missing.
  s.server.CrtPath = currentPath + s.server.CrtPath;
  s.server.KeyPath = currentPath + s.server.KeyPath;
  return s;
}

// Reports and changes nothing. An empty result means that every limit checked is above 0.
std::vector<std::string> timeLimitWarnings(const Settings& s) {
  std::vector<std::string> lines;
  // Takes milliseconds so that both kinds of field fit, since seconds convert without loss; the
  // line shows whole seconds, as the file does.
  auto check = [&lines](const char* key, std::chrono::milliseconds limit, const char* meaning) {
    if (limit.count() > 0) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    lines.push_back(std::string(key) + " = " + std::to_string(seconds) + ": " + meaning);
  };
  check("[server] ReadTimeout", s.server.ReadTimeout, "no limit on a silent client (a connection may wait a day)");
  check("[server] WriteTimeout", s.server.WriteTimeout, "no limit on a client that stops reading (a day)");
  check("[database] ConnectTimeout", s.database.ConnectTimeout, "no limit: an unreachable database holds requests");
  check("[database] ReadTimeout", s.database.ReadTimeout, "no limit: a stalled database holds requests");
  check("[database] WriteTimeout", s.database.WriteTimeout, "no limit: a stalled database holds requests");
  check("[database] LongReadTimeout", s.database.LongReadTimeout, "no limit: a stalled database holds reports");
  // The platform's limits are looked at only when BOVIS is exactly the text "1".
  if (s.server.BOVIS == "1") {
    check("[server] BOVISConnectTimeout", s.server.BOVISConnectTimeout, "the default of 10 s is used");
    check("[server] BOVISTimeout", s.server.BOVISTimeout, "the default of 60 s is used");
    check("[server] BOVISRunDeadline", s.server.BOVISRunDeadline, "the default of 240 s is used");
  }
  return lines;
}

// A dir that is not blank is used as given, so it needs its trailing "/".
void Setup(const std::string& dir) {
  if (!trim(dir).empty()) {
    CurrentPath = dir;
  } else {
    // A failed search is not fatal by itself: the path becomes empty and conf/app.ini is looked
    // for in the working directory.
    CurrentPath = GetCurrentPath().value_or("");
  }
  auto settings = load(CurrentPath);
  // The lines below use the settings without another check, so they rely on fatal not returning.
  if (!settings) host::fatal(settings.error());
  // Built before the records are moved out, so a bad IdNode ends the start while the global
  // records still hold their defaults.
  auto worker = host::NewIdWorker(settings->server.IdNode);
  if (!worker) {
    host::fatal("setting.Setup, fail to create SnowIds: " + worker.error() +
                " ([server] IdNode must lie between 0 and " + std::to_string(host::IdWorker::maxNodeId) + ")");
  }
  SnowIds.emplace(std::move(*worker));
  AppSetting = std::move(settings->app);
  ServerSetting = std::move(settings->server);
  DatabaseSetting = std::move(settings->database);
  CommSetting = std::move(settings->comm);
}

}  // namespace setting
