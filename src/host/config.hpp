#pragma once
// Settings of the installation, read once at start from conf/app.ini beside
// the executable and never written afterwards (so they are read without locks).
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/snowflake.hpp"

namespace setting {

struct App {
  std::string JwtSecret;
  int64_t PageSize = 0;
  std::string PrefixUrl;
  std::string RuntimeRootPath;
  std::string FileSavePath;
  int64_t FileMaxSize = 0;
  std::vector<std::string> FileAllowType;
  std::string ImageSavePath;
  int64_t ImageMaxSize = 0;  // written in MiB, held in bytes
  std::vector<std::string> ImageAllowExts;
  std::string ThumbnailSavePath;
  int64_t ThumbnailMaxWidth = 0;
  int64_t ThumbnailMaxHeight = 0;
  // Where several files uploaded at once (/authdata/uploads) are stored, under their own names.
  std::string UploadFilesPath = "uploads/";
  std::string ExportSavePath;
  std::string QrCodeSavePath;
  std::string FontSavePath;
  std::string LogSavePath;
  std::string LogSaveName;
  std::string LogFileExt;
  std::string TimeFormat;
  std::string MiniAppId;
  std::string MiniAppSecret;
  // Base address of the WeChat API (the code-to-openid exchange is below it).
  std::string WxApiUrl = "https://api.weixin.qq.com";
  // Longest wait for the WeChat API's answer: a user waits for it.
  std::chrono::milliseconds WxApiTimeout{std::chrono::seconds(10)};  // read in seconds
  // A logged value longer than this many bytes is cut, with a visible marker.
  int64_t LogValueMax = 4096;

  // Answers from outside: the longest WeChat API answer taken (0 or less: the default).
  int64_t WxAnswerMax = int64_t{64} << 10;  // read in KiB, held in bytes
  // Logins: how passwords are stored. "argon2id" (also empty): Argon2id
  // strings, an MD5 row upgraded at its next login; "md5": MD5 digests kept,
  // for a farm whose other programs check passwords in the user table.
  std::string PasswordStorage = "argon2id";
  // ---- Log files
  // Log files dated more than this many days back are removed at start and
  // at every daily switch; 0 or less: kept for ever.
  int64_t LogKeepDays = 30;
};

struct Server {
  std::string RunMode;
  int64_t HttpPort = 0;
  std::chrono::seconds ReadTimeout{0};
  std::chrono::seconds WriteTimeout{0};
  int64_t NoAuth = 0;
  std::string Mdns_servicename;
  int64_t Mdns_serviceport = 0;
  int64_t HttpsPort = 0;
  int64_t Https = 0;
  std::string CrtPath;
  std::string KeyPath;
  std::string ServerName;
  std::string DisplayName;
  std::string Description;
  std::string BOVIS;
  std::string BOVISURL;
  // This farm's number on the partner platform, sent with every pull and push.
  int64_t BOVISFarmId = 4090;
  // Limits of one request to the platform: to connect, and in all.
  std::chrono::milliseconds BOVISConnectTimeout{std::chrono::seconds(10)};  // read in seconds
  std::chrono::milliseconds BOVISTimeout{std::chrono::seconds(60)};         // read in seconds
  // Request bodies above this many MiB are refused with 413 while being read.
  int64_t BodyMaxSize = 16;
  // Statements one configured batch may run; rows one tree read may hold.
  int64_t MaxBatchStatements = 100000;
  int64_t MaxTreeRows = 100000;
  // Seconds a plan generation waits for another one of the same pasture to end.
  std::chrono::seconds PlanLockWait{30};
  // Tables UpdateDataRelation refuses besides the server's own (catalogue,
  // users, roles, error texts, provisioning scripts).
  std::vector<std::string> ProtectedTables;
  // Statement names the token-free routes may run; "*": any; empty: none.
  std::vector<std::string> TokenFreeStatements;
  // ---- HTTP front
  // The address the HTTP and HTTPS listeners bind: empty for every address of
  // the machine, 127.0.0.1 for this machine only (e.g. behind a proxy).
  std::string ListenAddress;
  // Origins whose web pages may read and write through a browser: "*" any,
  // else only those listed (e.g. http://farm-pc:8080).
  std::vector<std::string> CorsOrigins{"*"};
  // Strict-Transport-Security on HTTPS answers for this many seconds; 0: not sent.
  int64_t HstsMaxAge = 0;

  // Answers from outside: the longest partner platform answer taken (0 or
  // less: the default), and the API key sent with every platform request in
  // the named header (an empty key: no header).
  int64_t BOVISAnswerMax = int64_t{16} << 20;  // read in MiB, held in bytes
  std::string BOVISApiKey;
  std::string BOVISApiKeyHeader = "X-API-Key";
  // The longest a push run may take; the plans not sent by then go with the
  // next run. Below the 5 minutes from minute 55 to minute 0.
  std::chrono::milliseconds BOVISRunDeadline{std::chrono::seconds(240)};  // read in seconds
  // Push every this many seconds, at whole multiples of it counted from
  // 1970-01-01 00:00 UTC (the same instants on every instance); 0 or less: at
  // minute 0 and minute 55 of every hour.
  std::chrono::seconds BOVISPushEvery{0};
  // Custom charts
  // Tables and views a chart design may read ("table" or "schema.table");
  // empty: any but the refused ones, which stay refused either way.
  std::vector<std::string> ChartSources;
  // ---- Service
  // The system user the installed service runs as ("tmrd install" creates it when absent).
  std::string ServiceUser = "tmrd";
  // ---- Health and metrics
  // The admin listener (/live, /ready, /metrics) for monitors and load
  // balancers: its port (0: off) and the address it binds.
  int64_t AdminPort = 0;
  std::string AdminAddress = "127.0.0.1";
  // ---- Several instances
  // How long a lease (a push run, a pasture's generation) outlives its
  // holder's last renewal: after a crash, the work can start again this late.
  std::chrono::milliseconds LeaseTime{std::chrono::seconds(30)};  // read in seconds
  // Instances whose upload marker this one must see: those that checked in
  // (at start and at each /ready) within this time.
  std::chrono::seconds InstanceSeenWithin{600};
  // The node number in this instance's row ids (0-511): every instance of one
  // database needs its own, or two may make the same id in one millisecond.
  int64_t IdNode = 1;
  // ---- Feed inventory
  // The days of executed use a feed's daily use is averaged over, unless the
  // projection asks for another window.
  int64_t StockUseDays = 14;
  // A feed whose days of cover fall below this is on the projection's warning list.
  int64_t StockWarnDays = 7;
};

struct Database {
  std::string Type;
  std::string User;
  std::string Password;
  std::string Host;
  std::string Name;
  bool ShowXormlog = false;
  bool ShowGetSqllog = false;
  bool CacheApiSql = false;
  std::string TablePrefix;
  // Session sql_mode of every connection, so behaviour never depends on the
  // server's own default: MariaDB's strict default, so a bad value fails.
  std::string SqlMode = "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION";
  // Seconds to wait for a new connection's greeting, and for one command to read or write.
  std::chrono::seconds ConnectTimeout{2};
  std::chrono::seconds ReadTimeout{5};
  std::chrono::seconds WriteTimeout{60};
  // Unknown error texts are registered in err_msg until this many wait for an operator's wording.
  int64_t ErrMsgUnworded = 1000;
  // ---- Long work
  // Seconds one command may wait for its answer on the routes that do long
  // work (reports, charts, plan generation, imports); ReadTimeout keeps
  // every other request short when the database stalls.
  std::chrono::seconds LongReadTimeout{120};
};

struct Comm {
  std::string PortName;
  uint64_t BaudRate = 0;
  uint64_t DataBits = 0;
  uint64_t StopBits = 0;
  int64_t ParityMode = 0;
  bool RTSCTSFlowControl = false;
  uint64_t InterCharacterTimeout = 0;
  uint64_t MinimumReadSize = 0;
  // How long a request waits for the receiver's frame. Not read from the
  // file (always 10 s there); tests shorten it.
  std::chrono::milliseconds FrameWait{std::chrono::seconds(10)};
  bool Rs485Enable = false;
  bool Rs485RtsHighDuringSend = false;
  bool Rs485RtsHighAfterSend = false;
  bool Rs485RxDuringTx = false;
  int64_t Rs485DelayRtsBeforeSend = 0;
  int64_t Rs485DelayRtsAfterSend = 0;

  // Beacon routes: requests that may wait for the receiver while another's
  // exchange runs; any further one is answered at once (less than 0: 0).
  int64_t FrameQueueMax = 1;
};

struct Settings {
  std::string CurrentPath;
  App app;
  Server server;
  Database database;
  Comm comm;
};

// Process-wide values, filled by Setup.
inline std::string CurrentPath;
inline App AppSetting;
inline Server ServerSetting;
inline Database DatabaseSetting;
inline Comm CommSetting;
inline std::optional<host::IdWorker> SnowIds;

// The executable's directory, found the way a shell finds a command, with a trailing "/".
std::expected<std::string, std::string> GetCurrentPath();

// Reads CurrentPath + "conf/app.ini" into a Settings value; the error is the
// complete fatal message.
std::expected<Settings, std::string> load(const std::string& currentPath);

// Loads everything into the process-wide values; ends the process on failure.
void Setup(const std::string& dir);

// One line for each time limit of 0 or less: such a limit is none at all, or
// the built-in default, and the farm should know which it got.
std::vector<std::string> timeLimitWarnings(const Settings& settings);

}  // namespace setting
