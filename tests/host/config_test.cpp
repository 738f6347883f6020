/*
 * Checks how conf/app.ini under an installation directory becomes settings, and what missing,
 * unusual and faulty values lead to. Most tests write a short ini text through Installed, load it
 * and compare single fields. One table test turns the settings into text with fieldsOf and crosses
 * off each key it has compared, so the table and that map have to be changed together. Loading
 * hands back a value or an error, whereas Setup fills process-wide variables and ends the process
 * on a faulty file, so its failures are tested as death tests in a child process.
 */
#include "host/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/console.hpp"
#include "support/test_server.hpp"

namespace {

using testing_support::TempDir;

// A directory holding conf/app.ini with the given text.
struct Installed {
  // The member dir is declared last but is still constructed before this body runs, so the file
  // can be written here.
  explicit Installed(const std::string& ini) { dir.write("conf/app.ini", ini); }
  // For texts that are expected to load. A failure is recorded and default settings are returned,
  // so the test goes on; ASSERT_TRUE cannot be used because it needs a function returning void.
  // The error is only evaluated when the check fails, since reading it from a successful result is
  // not allowed.
  setting::Settings load() const {
    auto s = setting::load(dir.path());
    EXPECT_TRUE(s.has_value()) << s.error();
    return s.value_or(setting::Settings{});
  }
  TempDir dir;
};

// A regular expression for the date and time before a fatal message, such as "2024/03/01 12:00:00
// ", with the space at the end. Bracket sets and repeat counts need the POSIX syntax of
// GoogleTest; its simple fallback engine knows neither.
const std::string stampPattern = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Puts a backslash before each character with a meaning in regular expressions, so that a path or
// message matches only itself: "app.ini" becomes "app\.ini", and the dot no longer stands for any
// character.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Joins with a bar where the ini file has commas, so a list that was never split shows up:
// ".jpeg,.gif" must come back as ".jpeg|.gif". An empty list and a list of one empty item both
// give an empty text, which is why AllowedTypesAreCommaSeparated compares the lists themselves.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : "|") + item;
  return out;
}

// Every field as text, under "section.Key".
std::map<std::string, std::string> fieldsOf(const setting::Settings& s) {
  auto n = [](auto v) { return std::to_string(v); };
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  const auto& a = s.app;
  const auto& v = s.server;
  const auto& d = s.database;
  const auto& c = s.comm;
  // Time limits are given in whole seconds with an "s" after them, so a limit stored in the wrong
  // unit shows in the comparison. A field left out of this map is not seen by the test that walks
  // over it.
  return {
      {"app.JwtSecret", a.JwtSecret},
      {"app.PageSize", n(a.PageSize)},
      {"app.PrefixUrl", a.PrefixUrl},
      {"app.RuntimeRootPath", a.RuntimeRootPath},
      {"app.FileSavePath", a.FileSavePath},
      {"app.FileMaxSize", n(a.FileMaxSize)},
      {"app.FileAllowType", joined(a.FileAllowType)},
      {"app.ImageSavePath", a.ImageSavePath},
      {"app.ImageMaxSize", n(a.ImageMaxSize)},
      {"app.ImageAllowExts", joined(a.ImageAllowExts)},
      {"app.ThumbnailSavePath", a.ThumbnailSavePath},
      {"app.ThumbnailMaxWidth", n(a.ThumbnailMaxWidth)},
      {"app.ThumbnailMaxHeight", n(a.ThumbnailMaxHeight)},
      {"app.UploadFilesPath", a.UploadFilesPath},
      {"app.ExportSavePath", a.ExportSavePath},
      {"app.QrCodeSavePath", a.QrCodeSavePath},
      {"app.FontSavePath", a.FontSavePath},
      {"app.LogSavePath", a.LogSavePath},
      {"app.LogSaveName", a.LogSaveName},
      {"app.LogFileExt", a.LogFileExt},
      {"app.TimeFormat", a.TimeFormat},
      {"app.MiniAppId", a.MiniAppId},
      {"app.MiniAppSecret", a.MiniAppSecret},
      {"app.WxApiUrl", a.WxApiUrl},
      {"app.WxApiTimeout", n(std::chrono::duration_cast<std::chrono::seconds>(a.WxApiTimeout).count()) + "s"},
      {"server.RunMode", v.RunMode},
      {"server.HttpPort", n(v.HttpPort)},
      {"server.ReadTimeout", n(v.ReadTimeout.count()) + "s"},
      {"server.WriteTimeout", n(v.WriteTimeout.count()) + "s"},
      {"server.NoAuth", n(v.NoAuth)},
      {"server.Mdns_servicename", v.Mdns_servicename},
      {"server.Mdns_serviceport", n(v.Mdns_serviceport)},
      {"server.HttpsPort", n(v.HttpsPort)},
      {"server.Https", n(v.Https)},
      {"server.CrtPath", v.CrtPath},
      {"server.KeyPath", v.KeyPath},
      {"server.ServerName", v.ServerName},
      {"server.DisplayName", v.DisplayName},
      {"server.Description", v.Description},
      {"server.BOVIS", v.BOVIS},
      {"server.BOVISURL", v.BOVISURL},
      {"server.BOVISFarmId", n(v.BOVISFarmId)},
      {"server.BOVISConnectTimeout",
       n(std::chrono::duration_cast<std::chrono::seconds>(v.BOVISConnectTimeout).count()) + "s"},
      {"server.BOVISTimeout", n(std::chrono::duration_cast<std::chrono::seconds>(v.BOVISTimeout).count()) + "s"},
      {"database.Type", d.Type},
      {"database.User", d.User},
      {"database.Password", d.Password},
      {"database.Host", d.Host},
      {"database.Name", d.Name},
      {"database.ShowXormlog", b(d.ShowXormlog)},
      {"database.ShowGetSqllog", b(d.ShowGetSqllog)},
      {"database.CacheApiSql", b(d.CacheApiSql)},
      {"database.TablePrefix", d.TablePrefix},
      {"database.SqlMode", d.SqlMode},
      {"comm.PortName", c.PortName},
      {"comm.BaudRate", n(c.BaudRate)},
      {"comm.DataBits", n(c.DataBits)},
      {"comm.StopBits", n(c.StopBits)},
      {"comm.ParityMode", n(c.ParityMode)},
      {"comm.RTSCTSFlowControl", b(c.RTSCTSFlowControl)},
      {"comm.InterCharacterTimeout", n(c.InterCharacterTimeout)},
      {"comm.MinimumReadSize", n(c.MinimumReadSize)},
      {"comm.Rs485Enable", b(c.Rs485Enable)},
      {"comm.Rs485RtsHighDuringSend", b(c.Rs485RtsHighDuringSend)},
      {"comm.Rs485RtsHighAfterSend", b(c.Rs485RtsHighAfterSend)},
      {"comm.Rs485RxDuringTx", b(c.Rs485RxDuringTx)},
      {"comm.Rs485DelayRtsBeforeSend", n(c.Rs485DelayRtsBeforeSend)},
      {"comm.Rs485DelayRtsAfterSend", n(c.Rs485DelayRtsAfterSend)},
      {"app.WxAnswerMax", n(a.WxAnswerMax)},
      {"server.BOVISAnswerMax", n(v.BOVISAnswerMax)},
      {"server.BOVISApiKey", v.BOVISApiKey},
      {"server.BOVISApiKeyHeader", v.BOVISApiKeyHeader},
      {"comm.FrameQueueMax", n(c.FrameQueueMax)},
      {"app.LogKeepDays", n(a.LogKeepDays)},
  };
}

// Writes one ini file from the table, loads it once and compares each row with the text from
// fieldsOf. Compared fields are erased, so whatever is left at the end is a field the table does
// not cover.
TEST(Settings, EveryKeyOfEverySectionIsRead) {
  // "$DIR" in a read value stands for the installation directory.
  const struct {
    // The two values differ where reading converts. ImageMaxSize and BOVISAnswerMax are written in
    // units of 1024 * 1024 bytes, so 2 becomes 2097152; WxAnswerMax is in units of 1024, so 32
    // becomes 32768; FileMaxSize stays 20. Switches accept several spellings: "on", "yes" and "T"
    // are true, "off", "no" and "0" are false. BOVIS is text and stays "1".
    const char *section, *key, *written, *read;
  } keys[] = {
      {"app", "JwtSecret", "s3cret", "s3cret"},
      {"app", "PageSize", "10", "10"},
      {"app", "PrefixUrl", "http://127.0.0.1:8000", "http://127.0.0.1:8000"},
      {"app", "RuntimeRootPath", "runtime/", "runtime/"},
      {"app", "FileSavePath", "upload/files/", "upload/files/"},
      {"app", "FileMaxSize", "20", "20"},
      {"app", "FileAllowType", ".jpg,.png,.xlsx", ".jpg|.png|.xlsx"},
      {"app", "ImageSavePath", "upload/images/", "upload/images/"},
      {"app", "ImageMaxSize", "2", "2097152"},
      {"app", "ImageAllowExts", ".jpeg,.gif", ".jpeg|.gif"},
      {"app", "ThumbnailSavePath", "upload/thumbs/", "upload/thumbs/"},
      {"app", "ThumbnailMaxWidth", "300", "300"},
      {"app", "ThumbnailMaxHeight", "200", "200"},
      {"app", "UploadFilesPath", "shared/", "shared/"},
      {"app", "ExportSavePath", "export/", "export/"},
      {"app", "QrCodeSavePath", "qrcode/", "qrcode/"},
      {"app", "FontSavePath", "fonts/", "fonts/"},
      {"app", "LogSavePath", "logs/", "logs/"},
      {"app", "LogSaveName", "log", "log"},
      {"app", "LogFileExt", "txt", "txt"},
      {"app", "TimeFormat", "20060102", "20060102"},
      {"app", "MiniAppId", "wx123", "wx123"},
      {"app", "MiniAppSecret", "mini-secret", "mini-secret"},
      {"app", "WxApiUrl", "http://127.0.0.1:9/wx", "http://127.0.0.1:9/wx"},
      {"app", "WxApiTimeout", "4", "4s"},
      {"app", "WxAnswerMax", "32", "32768"},
      {"app", "LogKeepDays", "7", "7"},
      {"server", "RunMode", "debug", "debug"},
      {"server", "HttpPort", "8081", "8081"},
      {"server", "ReadTimeout", "60", "60s"},
      {"server", "WriteTimeout", "30", "30s"},
      {"server", "NoAuth", "1", "1"},
      {"server", "Mdns_servicename", "tmr-feed", "tmr-feed"},
      {"server", "Mdns_serviceport", "5353", "5353"},
      {"server", "HttpsPort", "8443", "8443"},
      {"server", "Https", "2", "2"},
      {"server", "CrtPath", "cert/server.crt", "$DIRcert/server.crt"},
      {"server", "KeyPath", "cert/server.key", "$DIRcert/server.key"},
      {"server", "ServerName", "tmrd", "tmrd"},
      {"server", "DisplayName", "TMR feeding server", "TMR feeding server"},
      {"server", "Description", "Feeds the herd", "Feeds the herd"},
      {"server", "BOVIS", "1", "1"},
      {"server", "BOVISURL", "http://bovis.local/api", "http://bovis.local/api"},
      {"server", "BOVISFarmId", "5120", "5120"},
      {"server", "BOVISConnectTimeout", "3", "3s"},
      {"server", "BOVISTimeout", "20", "20s"},
      {"server", "BOVISAnswerMax", "4", "4194304"},
      {"server", "BOVISApiKey", "k-123", "k-123"},
      {"server", "BOVISApiKeyHeader", "X-Farm-Key", "X-Farm-Key"},
      {"database", "Type", "mysql", "mysql"},
      {"database", "User", "feeder", "feeder"},
      {"database", "Password", "pa55word", "pa55word"},
      {"database", "Host", "127.0.0.1:3306", "127.0.0.1:3306"},
      {"database", "Name", "tmr", "tmr"},
      {"database", "ShowXormlog", "true", "true"},
      {"database", "ShowGetSqllog", "0", "false"},
      {"database", "CacheApiSql", "on", "true"},
      {"database", "TablePrefix", "tmr_", "tmr_"},
      {"database", "SqlMode", "STRICT_TRANS_TABLES", "STRICT_TRANS_TABLES"},
      {"comm", "PortName", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"comm", "BaudRate", "9600", "9600"},
      {"comm", "DataBits", "8", "8"},
      {"comm", "StopBits", "1", "1"},
      {"comm", "ParityMode", "2", "2"},
      {"comm", "RTSCTSFlowControl", "false", "false"},
      {"comm", "InterCharacterTimeout", "100", "100"},
      {"comm", "MinimumReadSize", "4", "4"},
      {"comm", "Rs485Enable", "yes", "true"},
      {"comm", "Rs485RtsHighDuringSend", "no", "false"},
      {"comm", "Rs485RtsHighAfterSend", "T", "true"},
      {"comm", "Rs485RxDuringTx", "off", "false"},
      {"comm", "Rs485DelayRtsBeforeSend", "15", "15"},
      {"comm", "Rs485DelayRtsAfterSend", "25", "25"},
      {"comm", "FrameQueueMax", "2", "2"},
  };
  std::string ini, section;
  for (const auto& k : keys) {
    // A header is written when the section differs from that of the row before, and the assignment
    // inside the expression remembers the new one. The variable starts empty, so the first row
    // opens "[app]". Rows of one section must stay together, or its header would appear twice.
    if (k.section != section) ini += "\n[" + (section = k.section) + "]\n";
    ini += std::string(k.key) + " = " + k.written + "\n";
  }
  Installed installed(ini);
  const setting::Settings s = installed.load();
  EXPECT_EQ(s.CurrentPath, installed.dir.path());

  auto fields = fieldsOf(s);
  for (const auto& k : keys) {
    std::string read = k.read;
    // The marker is four characters long, so "$DIRcert/server.crt" becomes the directory followed
    // by "cert/server.crt". The directory path brings its own slash. It is known only at run time,
    // hence the marker in the table.
    if (read.starts_with("$DIR")) read = installed.dir.path() + read.substr(4);
    const std::string name = std::string(k.section) + "." + k.key;
    // A row whose key is not in fieldsOf, or which appears a second time after its field was
    // erased, makes at() throw, and GoogleTest reports that as a failure.
    EXPECT_EQ(fields.at(name), read) << name;
    fields.erase(name);
  }
  // The message is built only when the check fails, so begin() is not dereferenced on an empty
  // map.
  EXPECT_TRUE(fields.empty()) << "not in the file: " << fields.begin()->first;
}

// Covers both kinds of gap: [app] and [database] are present but lack most keys, while [server]
// and [comm] are missing altogether.
TEST(Settings, MissingSectionsAndKeysKeepTheirDefaults) {
  // The Installed object lives only until the end of this statement. That is enough, because
  // load() returns the settings by value.
  const setting::Settings s = Installed("[app]\nPageSize = 10\n\n[database]\nType = mysql\n").load();
  EXPECT_EQ(s.app.PageSize, 10);
  EXPECT_EQ(s.app.ImageMaxSize, 0);
  EXPECT_TRUE(s.app.FileAllowType.empty());
  EXPECT_EQ(s.server.HttpPort, 0);
  EXPECT_EQ(s.server.ReadTimeout, std::chrono::seconds(0));
  EXPECT_EQ(s.server.BOVIS, "");
  EXPECT_FALSE(s.database.ShowXormlog);
  EXPECT_FALSE(s.database.ShowGetSqllog);
  EXPECT_FALSE(s.database.CacheApiSql);
  EXPECT_EQ(s.database.SqlMode,
            "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION");
  EXPECT_EQ(s.database.ConnectTimeout, std::chrono::seconds(2));
  EXPECT_EQ(s.database.ReadTimeout, std::chrono::seconds(5));
  EXPECT_EQ(s.database.LongReadTimeout, std::chrono::seconds(120));
  EXPECT_EQ(s.server.AdminPort, 0);
  EXPECT_EQ(s.server.IdNode, 1);
  EXPECT_EQ(s.server.StockUseDays, 14);
  EXPECT_EQ(s.server.StockWarnDays, 7);
  EXPECT_EQ(s.server.AdminAddress, "127.0.0.1");
  EXPECT_EQ(s.server.BodyMaxSize, 16);
  EXPECT_EQ(s.server.MaxBatchStatements, 100000);
  EXPECT_EQ(s.server.MaxTreeRows, 100000);
  EXPECT_TRUE(s.server.TokenFreeStatements.empty());
  EXPECT_EQ(s.app.LogValueMax, 4096);
  // The defaults are already in bytes, 65536 here and 16777216 for BOVISAnswerMax, although the
  // ini file gives these two in larger units. A default must not be scaled again.
  EXPECT_EQ(s.app.WxAnswerMax, 64 * 1024);
  EXPECT_EQ(s.server.BOVISAnswerMax, 16 * 1024 * 1024);
  EXPECT_EQ(s.server.BOVISApiKey, "");
  EXPECT_EQ(s.server.BOVISApiKeyHeader, "X-API-Key");
  EXPECT_EQ(s.comm.FrameQueueMax, 1);
  EXPECT_EQ(s.app.PasswordStorage, "argon2id");
  EXPECT_EQ(s.app.LogKeepDays, 30);
  // The field is unsigned, which is also why a baud rate of -1 is refused in
  // UnreadableFilesGiveTheFatalMessage.
  EXPECT_EQ(s.comm.BaudRate, 0u);
  EXPECT_FALSE(s.comm.Rs485Enable);
}

TEST(Settings, TimeLimitsOfZeroOrLessAreNamed) {
  using std::chrono::seconds;
  setting::Settings s;
  // Both server limits get a value first, since a read limit of zero, as a file without the key
  // gives, would itself be named.
  s.server.ReadTimeout = seconds(60);
  s.server.WriteTimeout = seconds(60);
  EXPECT_EQ(setting::timeLimitWarnings(s), std::vector<std::string>{});  // the defaults and a configured server
  s.server.ReadTimeout = seconds(0);
  s.database.ReadTimeout = seconds(-3);
  s.server.BOVISTimeout = seconds(0);  // not read while the link is off
  // Three limits are zero or less but two are named, [server] before [database], because BOVIS is
  // still empty. A negative value is printed with its sign. The parentheses around the vector keep
  // the macro from splitting its arguments at the commas within the braces.
  EXPECT_EQ(
      setting::timeLimitWarnings(s),
      (std::vector<std::string>{"[server] ReadTimeout = 0: no limit on a silent client (a connection may wait a day)",
                                "[database] ReadTimeout = -3: no limit: a stalled database holds requests"}));
  s.server.BOVIS = "1";
  // With the link switched on, its limit is named too, after the other two. Those are still in the
  // list, so back() has an element to return.
  EXPECT_EQ(setting::timeLimitWarnings(s).back(), "[server] BOVISTimeout = 0: the default of 60 s is used");
}

// The directory is put in front as plain text, without looking for a leading slash. With a
// directory "/tmp/t/" the second case gives "/tmp/t//etc/x.crt", not "/etc/x.crt".
TEST(Settings, CertificatePathsArePrefixedWithTheInstallation) {
  const struct {
    const char *written, *suffix;
  } cases[] = {
      {"cert/server.crt", "cert/server.crt"}, {"/etc/x.crt", "/etc/x.crt"},  // absolute, and still prefixed
  };
  for (const auto& c : cases) {
    Installed installed(std::string("[server]\nCrtPath = ") + c.written + "\nKeyPath = " + c.written + "\n");
    const setting::Settings s = installed.load();
    EXPECT_EQ(s.server.CrtPath, installed.dir.path() + c.suffix);
    EXPECT_EQ(s.server.KeyPath, installed.dir.path() + c.suffix);
  }
}

// The value is kept as text, unlike the switches in [database] and [comm]. Read as a number, "01"
// would come back as "1"; read as a switch, "yes" and "true" could no longer be told apart.
TEST(Settings, BovisSwitchIsKeptAsWritten) {
  for (const char* written : {"1", "01", "yes", "true", "0"}) {
    EXPECT_EQ(Installed(std::string("[server]\nBOVIS = ") + written + "\n").load().server.BOVIS, written);
  }
}

// A single entry needs no comma, and an empty value gives an empty list rather than a list holding
// one empty string.
TEST(Settings, AllowedTypesAreCommaSeparated) {
  const struct {
    const char* written;
    std::vector<std::string> items;
  } cases[] = {
      {".jpg,.png,.xlsx", {".jpg", ".png", ".xlsx"}},
      {".pdf", {".pdf"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const setting::Settings s = Installed(std::string("[app]\nFileAllowType = ") + c.written + "\n").load();
    EXPECT_EQ(s.app.FileAllowType, c.items) << '"' << c.written << '"';
  }
}

// The prefix tells the two stages apart. A missing file or a broken section header fails in
// parsing; a value that does not fit the type of its field fails in mapping, such as letters for a
// port, "12x" with its trailing letter, a negative number for an unsigned field or "maybe" for a
// switch.
TEST(Settings, UnreadableFilesGiveTheFatalMessage) {
  const std::string parse = "setting.Setup, fail to parse 'conf/app.ini': ";
  // This text is the same whichever section holds the bad value: the cases below get it for
  // [server], [app], [comm] and [database].
  const std::string map = "Cfg.MapTo RedisSetting err: ";
  const struct {
    const char* ini;  // nullptr: no file at all
    std::string prefix;
  } cases[] = {
      {nullptr, parse},
      {"[app\nPageSize = 1\n", parse},
      {"[server]\nHttpPort = abc\n", map},
      {"[app]\nPageSize = 12x\n", map},
      {"[comm]\nBaudRate = -1\n", map},
      {"[database]\nShowXormlog = maybe\n", map},
  };
  for (const auto& c : cases) {
    // Installed is not used here, because it always writes a file and its load() counts an error
    // as a test failure.
    TempDir dir;
    if (c.ini) dir.write("conf/app.ini", c.ini);
    auto s = setting::load(dir.path());
    // ASSERT ends the test here if loading succeeds, since error() may not be called on a result
    // that holds a value. A null pointer cannot be streamed as text, so "no file" is printed for
    // that case.
    ASSERT_FALSE(s.has_value()) << (c.ini ? c.ini : "no file");
    EXPECT_TRUE(s.error().starts_with(c.prefix)) << s.error();
  }
}

// Setup writes to variables of the whole process, and they keep these values after the test. Other
// tests in the same process should not count on finding them untouched.
TEST(Settings, SetupFillsTheProcessWideValuesFromTheGivenDirectory) {
  Installed installed("[app]\nPageSize = 25\n[server]\nHttpPort = 8099\nCrtPath = c.crt\n");
  setting::Setup(installed.dir.path());
  EXPECT_EQ(setting::CurrentPath, installed.dir.path());
  EXPECT_EQ(setting::AppSetting.PageSize, 25);
  EXPECT_EQ(setting::ServerSetting.HttpPort, 8099);
  EXPECT_EQ(setting::ServerSetting.CrtPath, installed.dir.path() + "c.crt");
  // ASSERT, because the next line reaches into the optional, which must not be empty.
  ASSERT_TRUE(setting::SnowIds.has_value());
  EXPECT_TRUE(setting::SnowIds->NextId().has_value());
}

// Setup runs in a child process, so its exit does not end the test program. The exit code must be
// 1 and the pattern must be found in what the child writes to standard error. GoogleTest runs
// suites whose names end in DeathTest before the others.
TEST(SettingsDeathTest, SetupEndsTheProcessOnAFaultyFile) {
  TempDir empty;
  // The directory has no conf/app.ini. The pattern stops after the directory, so the rest of the
  // path and the reason given by the system are not compared.
  EXPECT_EXIT(setting::Setup(empty.path()), ::testing::ExitedWithCode(1),
              stampPattern + escaped("setting.Setup, fail to parse 'conf/app.ini': open " + empty.path()));

  // Here the file parses but a value cannot be mapped, and the message has to name the key. Only
  // the directory of Installed is used; its load() would record a failure.
  Installed badPort("[server]\nHttpPort = abc\n");
  EXPECT_EXIT(setting::Setup(badPort.dir.path()), ::testing::ExitedWithCode(1),
              stampPattern + escaped("Cfg.MapTo RedisSetting err: HttpPort"));
}

// On Linux /proc/self/exe is a link to the running program. parent_path() drops the final slash,
// so it is added again: "/opt/t/bin/x" gives "/opt/t/bin/". An unreadable link throws.
std::string executableDirectory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

// The result is checked before it is dereferenced, and the comparison includes the slash at the
// end, which callers need when they append a relative path.
TEST(Settings, CurrentPathIsTheExecutablesDirectory) {
  auto path = setting::GetCurrentPath();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, executableDirectory());
}

// A directory of one space counts as not given. If Setup fails, its own message holds the path; if
// it succeeds, the call to fatal prints the path from CurrentPath. Without that call a successful
// Setup would leave the child running on, and the death test would fail.
TEST(SettingsDeathTest, BlankSetupDirectoryFallsBackToTheExecutablesDirectory) {
  // Whether or not a file lies beside the test program, the path read is reported.
  EXPECT_EXIT(
      {
        setting::Setup(" ");
        host::fatal("read " + setting::CurrentPath + "conf/app.ini");
      },
      ::testing::ExitedWithCode(1), escaped(executableDirectory() + "conf/app.ini"));
}

}  // namespace
