// The built tmrd run as an operator runs it: from an installation directory
// with conf/app.ini beside it, against the throwaway database.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "host/version.hpp"
#include "support/app_server.hpp"
#include "support/process.hpp"
#include "support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::configFor;
using testing_support::freePort;
using testing_support::Installation;
using testing_support::portOpen;
using testing_support::TempDir;
using testing_support::TestDatabase;
using testing_support::waitForPort;

// A function-local static, so the database is made on the first call and later callers share it.
// Tests that never ask for its name, such as the one for --version and --help, run without it.
// Installations differ in folder and ports but point at this one database.
const TestDatabase& database() {
  static TestDatabase db("process");
  return db;
}

// A file that cannot be opened gives an empty string, not an error. Callers that need the content
// check for it themselves: the unit file is asserted to exist before it is read, the thumbnail to
// have at least 24 bytes after.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The console lines of standard error: each starts with "YYYY/MM/DD hh:mm:ss ", given here without it.
std::vector<std::string> consoleMessages(const std::string& err) {
  static const std::regex stamped(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");
  std::vector<std::string> messages;
  std::istringstream lines(err);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    // regex_match has to cover the whole line, so a line without the stamp is dropped and can
    // never satisfy a check made through anyConsoleMessage. Group 1 is the text after the blank
    // that follows the time.
    if (std::regex_match(line, match, stamped)) messages.push_back(match[1]);
  }
  return messages;
}

bool anyConsoleMessage(const std::string& err, const std::function<bool(const std::string&)>& wanted) {
  return std::ranges::any_of(consoleMessages(err), wanted);
}

// The search goes on behind the inserted text, so a replacement may contain what it replaces: with
// "%" to "%%", "100%" becomes "100%%" and the loop ends. Searching again from the same place would
// never finish. `from` must not be empty, since an empty string is found at each position and the
// loop would not end either.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A self-signed certificate made once, copied into each installation that serves TLS.
void installCertificate(const Installation& install) {
  // The lambda runs once, on the first call, and keeps both files as strings, so the folder they
  // were made in is not needed afterwards. If it throws, the static stays uninitialised and the
  // next call tries again.
  static const auto files = [] {
    TempDir dir;
    // -nodes leaves the key without a passphrase, which a server started without a terminal could
    // not be asked for. The certificate is self-signed, so the HTTPS clients below switch
    // verification off.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir.path() + "server.key -out " +
                                dir.path() + "server.crt -days 1 -subj /CN=localhost >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    return std::pair(readFile(dir.path() + "server.crt"), readFile(dir.path() + "server.key"));
  }();
  install.write("conf/server.crt", files.first);
  install.write("conf/server.key", files.second);
}

// Starts the server and waits until it accepts connections on `port`.
std::unique_ptr<ChildProcess> startServer(const Installation& install, int port) {
  // A port that stays shut is recorded with EXPECT, because the ASSERT macros return without a
  // value and cannot be used in a function that returns one. The child is handed back even then,
  // so the caller goes on and must be ready for a server that does not answer.
  auto child = std::make_unique<ChildProcess>(std::vector<std::string>{install.executable()});
  EXPECT_TRUE(waitForPort(port, 5s)) << "stdout:\n" << child->out() << "\nstderr:\n" << child->err();
  return child;
}

httplib::Client plainClient(int port) {
  httplib::Client client("127.0.0.1", port);
  // Three seconds to connect and three to read: a server that accepts but stays silent fails the
  // test instead of hanging it.
  client.set_connection_timeout(3);
  client.set_read_timeout(3);
  return client;
}

// -1 stands for no answer at all (refused, cut off or timed out), so comparing with an expected
// status fails with a readable number instead of dereferencing an empty result.
int statusOf(const httplib::Result& result) { return result ? result->status : -1; }

// ---------------------------------------------------------------------------

TEST(StartUp, FatalErrorsEndTheProcessWithAStampedMessage) {
  // A port that was free a moment ago has no listener, so connecting to it is refused at once and
  // the case does not have to wait for a time-out. The line is appended to the working
  // configuration, where the last of a repeated key counts.
  const std::string unreachable = "Host = 127.0.0.1:" + std::to_string(freePort());
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool configured;
    std::map<std::string, std::string> extra;  // lines appended to the working configuration
    std::string message;                       // what follows the time stamp
  } cases[] = {
      {"no configuration", {}, false, {}, R"(setting\.Setup, fail to parse 'conf/app\.ini': .+)"},
      {"unknown argument: runs the server", {"-v"}, false, {}, R"(setting\.Setup, fail to parse 'conf/app\.ini': .+)"},
      {"port not a number", {}, true, {{"server", "HttpPort = abc"}}, R"(Cfg\.MapTo RedisSetting err: .*HttpPort.*)"},
      {"database unreachable", {}, true, {{"database", unreachable}}, R"(.*Can't connect.*)"},
      {"database unreachable on install", {"install"}, true, {{"database", unreachable}}, R"(.*Can't connect.*)"},
      {"log directory below a regular file",
       {},
       true,
       {{"app", "RuntimeRootPath = blocker/"}},
       R"(logging\.Setup err: .+)"},
      {"unknown run mode", {}, true, {{"server", "RunMode = production"}}, R"(.*production.*debug release test.*)"},
      // Ports of the listeners that open: none is cut to 16 bits or taken at random.
      {"HTTP port beyond 65535",
       {},
       true,
       {{"server", "HttpPort = 99999"}},
       R"(\[server\] HttpPort = 99999: a port must lie between 1 and 65535)"},
      {"HTTP port empty", {}, true, {{"server", "HttpPort ="}}, R"(\[server\] HttpPort = 0: a port must .*)"},
      {"HTTPS port beyond 65535, HTTPS only",
       {},
       true,
       {{"server", "Https = 1\nHttpsPort = 65536"}},
       R"(\[server\] HttpsPort = 65536: a port must .*)"},
      {"HTTPS port negative, both",
       {},
       true,
       {{"server", "Https = 2\nHttpsPort = -1"}},
       R"(\[server\] HttpsPort = -1: a port must .*)"},
      {"discovery port beyond 65535",
       {},
       true,
       {{"server", "Mdns_servicename = tmr-feed\nMdns_serviceport = 70000"}},
       R"(\[server\] Mdns_serviceport = 70000: a port must .*)"},
      {"id node beyond 511",
       {},
       true,
       {{"server", "IdNode = 512"}},
       R"(setting\.Setup, fail to create SnowIds: NodeId Id: 512 error \(\[server\] IdNode must lie between 0 and 511\))"},
      {"admin port beyond 65535",
       {},
       true,
       {{"server", "AdminPort = 65536"}},
       R"(\[server\] AdminPort = 65536: a port must .*)"},
      {"SQL mode the charts cannot run in",
       {},
       true,
       {{"database", "SqlMode = STRICT_TRANS_TABLES,only_full_group_by"}},
       R"(.*\[database\] SqlMode includes ONLY_FULL_GROUP_BY.*)"},
      {"upload folder below a regular file",
       {},
       true,
       {{"app", "FileSavePath = blocker/files/"}},
       R"(the upload folder .*blocker/files/ cannot be created: .+)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    // Stands in for the systemd folder through TMRD_SYSTEMD_DIR. It must still be empty at the
    // end, which matters most for the case that runs install: the database error has to come
    // before a unit is written.
    TempDir units;
    // A regular file where some cases ask for a folder: "blocker/" and "blocker/files/" cannot be
    // created below it, whatever rights the test runs with. Cases that do not name it are
    // unaffected.
    install.write("blocker", "a file, not a directory");
    // Without this step there is no conf/app.ini, which is what the first two cases rely on. The
    // `extra` lines override the working values key by key, so each case breaks one thing only.
    if (c.configured) install.writeConfig(configFor(database().name(), freePort(), c.extra));
    std::vector<std::string> argv{install.executable()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess child(argv, {{"TMRD_SYSTEMD_DIR", units.path()}});
    // wait gives an empty optional when the time runs out, and that does not equal 1. A server
    // that starts in spite of the bad setting therefore fails here after ten seconds.
    EXPECT_EQ(child.wait(10s), 1) << child.out();
    const std::regex message(c.message);
    // The pattern must match a whole message, so those that fix only a part of it begin or end
    // with ".*" or ".+". Other console lines may come before or after the one wanted.
    EXPECT_TRUE(anyConsoleMessage(child.err(), [&](const std::string& m) { return std::regex_match(m, message); }))
        << child.err();
    EXPECT_TRUE(fs::is_empty(units.path())) << "a unit file was written";
  }
}

// ---------------------------------------------------------------------------

struct Outcome {
  // Empty when the process had not ended within the time allowed, so a hang can be told from any
  // exit status.
  std::optional<int> status;
  std::string out;
};

const char* const systemdAnalyze = "/usr/bin/systemd-analyze";

Outcome runCommand(const Installation& install, const std::string& command, const std::string& unitDir) {
  // The folder for units is passed in the environment, so installing and removing work on a
  // temporary folder and leave the machine's own services alone.
  ChildProcess child({install.executable(), command}, {{"TMRD_SYSTEMD_DIR", unitDir}});
  // The members of a braced list are evaluated from left to right: the wait comes first and the
  // output is read after it. In the arguments of an ordinary function call that order would not be
  // guaranteed.
  Outcome run{child.wait(10s), child.out()};
  // This asks whether there is a status, not whether it is zero. An exit status of 0 or 1 passes
  // here, and the caller compares the number.
  EXPECT_TRUE(run.status) << command << " did not end";
  return run;
}

// Runs systemd-analyze verify on a unit file: its exit status and what it said.
Outcome verifyUnit(const std::string& unitPath) {
  ChildProcess child({systemdAnalyze, "verify", unitPath});
  // Both streams are joined, so the caller can search the text for complaints whichever one they
  // were written to. As in runCommand, the wait is evaluated before the output is read.
  Outcome run{child.wait(30s), child.out() + child.err()};
  return run;
}

// Why systemd-analyze cannot judge units here (empty when it can): it must be
// installed and pass a unit that is plainly right.
std::string systemdAnalyzeUnusable() {
  if (!fs::exists(systemdAnalyze)) return std::string(systemdAnalyze) + " is missing (scripts/deps installs systemd)";
  TempDir dir;
  dir.write("plain.service", "[Unit]\nDescription=plain\n[Service]\nExecStart=/bin/true\n");
  Outcome plain = verifyUnit(dir.path() + "plain.service");
  // An empty status also differs from 0, so a systemd-analyze that does not finish in 30 s counts
  // as unusable as well.
  if (plain.status != 0) return "systemd-analyze verify fails on a plain unit here:\n" + plain.out;
  return {};
}

// getpwnam gives null for an unknown name and for a failed lookup alike; both read as "no such
// user" here.
bool userExists(const std::string& name) { return getpwnam(name.c_str()) != nullptr; }

std::vector<std::string> unitLines(const std::string& unit) {
  std::vector<std::string> lines;
  std::istringstream in(unit);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines are compared whole. A setting that is commented out, has something appended or is only
// part of a longer line does not count, as it would with a plain find on the text.
bool hasLine(const std::string& unit, const std::string& line) {
  const auto lines = unitLines(unit);
  return std::ranges::find(lines, line) != lines.end();
}

TEST(Service, InstallWritesAUnitSystemdAcceptsAndRemoveDeletesIt) {
  // Asked once, before the cases. A machine where systemd-analyze cannot judge units loses only
  // that one check; what the unit says and how the commands answer are still tested.
  const std::string analyzeProblem = systemdAnalyzeUnusable();
  // A user no machine has: installing into another directory than the system's creates none.
  const std::string user = "tmrd-test-nobody";
  // If the user existed already, the later check that install created none would say nothing, so
  // the test stops here.
  ASSERT_FALSE(userExists(user));
  const struct {
    const char* name;
    std::string folder;   // of the installation, inside a fresh directory
    std::string written;  // that folder as the unit writes it
  } cases[] = {
      {"plain folder", "", ""},
      {"blanks and a percent sign", "farm PC 100%", "farm PC 100%%/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install(c.folder);
    TempDir units;
    install.writeConfig(configFor(
        database().name(), freePort(),
        {{"app",
          "FileSavePath = uploads/file/\nImageSavePath = uploads/images/\nThumbnailSavePath = uploads/thumbnail/"},
         {"server", "ServiceUser = " + user}}));
    const std::string unitPath = units.path() + "tmrd-test.service";
    // Cuts the case's folder and its slash off the end of the path. "farm PC 100%" has 12
    // characters, so 13 go and the fresh directory remains with its own trailing slash; for the
    // plain case nothing is cut. What the unit should contain can then be put together as fresh +
    // c.written.
    const std::string fresh =
        install.dir().substr(0, install.dir().size() - (c.folder.empty() ? 0 : c.folder.size() + 1));

    Outcome first = runCommand(install, "install", units.path());
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "install success\n");
    ASSERT_TRUE(fs::exists(unitPath));
    const std::string unit = readFile(unitPath);
    const std::string executable = fs::canonical(install.executable()).string();
    // "%" starts a specifier in a unit file and has to be doubled to stand for itself. The path is
    // in quotes because ExecStart is split at blanks; WorkingDirectory, checked next, takes the
    // rest of its line and is written without them. canonical() resolved any symbolic link before
    // the comparison.
    EXPECT_TRUE(hasLine(unit, "ExecStart=\"" + replaced(executable, "%", "%%") + "\"")) << unit;
    EXPECT_TRUE(hasLine(unit, "WorkingDirectory=" + fresh + c.written)) << unit;
    EXPECT_TRUE(hasLine(unit, "Description=TMR test server")) << unit;
    EXPECT_NE(unit.find("tmrd under test"), std::string::npos) << unit;
    EXPECT_TRUE(hasLine(unit, "User=" + user)) << unit;
    // ProtectSystem=strict makes the file system read-only for the service, so what it has to
    // write must be named in ReadWritePaths, which is checked below.
    for (const char* line : {"NoNewPrivileges=yes", "ProtectSystem=strict", "PrivateTmp=yes", "ProtectHome=yes"}) {
      EXPECT_TRUE(hasLine(unit, line)) << line << "\n" << unit;
    }
    // The runtime folder and the upload folders (all of them below uploads/ here), made by install.
    const std::string writable = fresh + c.written;
    EXPECT_TRUE(hasLine(unit, "ReadWritePaths=\"" + writable + "runtime\" \"" + writable + "uploads\"")) << unit;
    // systemd refuses to start a unit whose ReadWritePaths name a missing folder, so install has
    // to make the folders and cannot leave them to the first start.
    for (const char* folder : {"runtime", "uploads/file", "uploads/images", "uploads/thumbnail"}) {
      EXPECT_TRUE(fs::is_directory(install.dir() + folder)) << folder;
    }
    EXPECT_FALSE(userExists(user));

    if (analyzeProblem.empty()) {
      Outcome verified = verifyUnit(unitPath);
      EXPECT_EQ(verified.status, 0) << verified.out << "\n" << unit;
      // The text is searched as well as the status, so a unit that passes with a complaint of this
      // kind still fails the test.
      EXPECT_EQ(verified.out.find("fatal"), std::string::npos) << verified.out;
      EXPECT_EQ(verified.out.find("rejected"), std::string::npos) << verified.out;
    }

    // The unit is still there from the first install. The second has to report an error and leave
    // the file as it is, which is compared byte for byte with the text read before.
    Outcome again = runCommand(install, "install", units.path());
    EXPECT_EQ(again.status, 1);
    // rfind with position 0 can match only at the very start, so this tests a prefix; the reason
    // that follows is left open.
    EXPECT_EQ(again.out.rfind("install err ", 0), 0u) << again.out;
    EXPECT_EQ(readFile(unitPath), unit) << "a second install must leave the unit as it was";

    Outcome removed = runCommand(install, "remove", units.path());
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out, "Uninstall success\n");
    EXPECT_FALSE(fs::exists(unitPath));

    // Nothing is left to delete, and that is an error with status 1, not a silent success.
    Outcome removedAgain = runCommand(install, "remove", units.path());
    EXPECT_EQ(removedAgain.status, 1);
    EXPECT_EQ(removedAgain.out.rfind("Uninstall err ", 0), 0u) << removedAgain.out;
  }
  // Comes last because GTEST_SKIP returns from the test. Both cases have run by now, and a failure
  // among them still counts as a failure.
  if (!analyzeProblem.empty()) GTEST_SKIP() << "units not checked with systemd-analyze: " << analyzeProblem;
}

// Each case starts from a working configuration and spoils one value that goes into the unit. The
// refusal must carry both the general prefix and the particular reason, and must come before
// anything is written to the unit folder.
TEST(Service, UnfitDescriptionsAreRefused) {
  const struct {
    const char* name;
    const char* server;  // lines of [server]
    const char* why;
  } cases[] = {
      {"empty name", "ServerName =", "Config.Name field is required."},
      {"no service user", "ServiceUser =", "service user \"\" must be"},
      {"service user with upper case", "ServiceUser = Tmrd", "service user \"Tmrd\" must be"},
      {"service user with a blank", "ServiceUser = tmrd farm", "service user \"tmrd farm\" must be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    TempDir units;
    install.writeConfig(configFor(database().name(), freePort(), {{"server", c.server}}));
    Outcome run = runCommand(install, "install", units.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("service.New() err"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.why), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_empty(units.path()));
  }
}

// ---------------------------------------------------------------------------

TEST(CommandLine, VersionAndHelpAnswerWithoutStartingAnything) {
  Installation install;  // no configuration: nothing else could run here
  ChildProcess version({install.executable(), "--version"});
  EXPECT_EQ(version.wait(5s), 0) << version.err();
  EXPECT_EQ(version.out(), "tmrd " + std::string(host::version()) + "\n");
  // Three numbers and, if present, a suffix after "+": "tmrd 1.2.3" and "tmrd 1.2.3+abc" both
  // pass, each with its line break. The comparison above ties the output to host::version(); this
  // one holds the form of that version.
  EXPECT_TRUE(std::regex_match(version.out(), std::regex(R"(tmrd \d+\.\d+\.\d+(\+\S+)?\n)"))) << version.out();
  EXPECT_EQ(version.err(), "");

  ChildProcess help({install.executable(), "--help"});
  EXPECT_EQ(help.wait(5s), 0) << help.err();
  // ServiceUser is a setting, not a command, but install depends on it, so the help has to mention
  // it too.
  for (const char* command : {"install", "remove", "push-now", "migrate", "--version", "--help", "ServiceUser"}) {
    EXPECT_NE(help.out().find(command), std::string::npos) << command << "\n" << help.out();
  }
  EXPECT_EQ(help.err(), "");
  EXPECT_FALSE(fs::exists(install.dir() + "runtime")) << "no log folder is made";
}

// ---------------------------------------------------------------------------

TEST(Listeners, ListenAddressKeepsTheOtherAddressesOut) {
  // Every 127.x.y.z is this machine: a listener bound to 127.0.0.2 is not reached through 127.0.0.1.
  const int port = freePort();
  Installation install;
  install.writeConfig(configFor(database().name(), port, {{"server", "ListenAddress = 127.0.0.2"}}));
  // Started directly, since startServer takes only a port and no address to wait on.
  ChildProcess server({install.executable()});
  bool open = false;
  // Up to 100 tries with 50 ms between them, so about five seconds. The assignment inside the
  // condition ends the loop at the first success and keeps the result for the check below.
  for (int i = 0; i < 100 && !(open = portOpen(port, "127.0.0.2")); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(open) << server.err();
  EXPECT_FALSE(portOpen(port, "127.0.0.1"));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(5s), 0);
}

// 0 opens the plain port, 1 the HTTPS port, 2 both, and a value outside these, here 3, behaves as
// 0. Each case compares the ports that are open, the answers they give and the line announced at
// start.
TEST(Listeners, HttpsSettingChoosesThePorts) {
  const struct {
    int https;
    bool plain, secure;
    const char* startLine;  // with {http} and {https} for the ports
  } cases[] = {
      {0, true, false, "[info] start https server listening port :{http}"},
      {1, false, true, "[info] start https server listening port :{https}"},
      {2, true, true, "[info] start https & http  server listening port https :{https}, http :{http}"},
      {3, true, false, "[info] start https server listening port :{http}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Https = " + std::to_string(c.https));
    const int httpPort = freePort(), httpsPort = freePort();
    Installation install;
    installCertificate(install);
    install.writeConfig(
        configFor(database().name(), httpPort,
                  {{"server", "Https = " + std::to_string(c.https) + "\nHttpsPort = " + std::to_string(httpsPort) +
                                  "\nCrtPath = conf/server.crt\nKeyPath = conf/server.key\nHstsMaxAge = 86400"}}));
    auto server = startServer(install, c.secure ? httpsPort : httpPort);
    if (c.plain && c.secure) {
      EXPECT_TRUE(waitForPort(httpsPort, 5s));
    }

    if (c.secure) {
      httplib::SSLClient client("127.0.0.1", httpsPort);
      client.enable_server_certificate_verification(false);
      client.set_connection_timeout(3);
      client.set_read_timeout(3);
      auto res = client.Get("/swagger/index.html");
      EXPECT_EQ(statusOf(res), 200);
      EXPECT_EQ(res ? res->get_header_value("Strict-Transport-Security") : "", "max-age=86400");
    }
    if (c.plain) {
      auto res = plainClient(httpPort).Get("/swagger/index.html");
      EXPECT_EQ(statusOf(res), 200);
      EXPECT_FALSE(res && res->has_header("Strict-Transport-Security"));  // only over HTTPS
    }
    // Checked in both directions: the port of a listener that is off must be closed, not merely
    // unannounced.
    EXPECT_EQ(portOpen(httpPort), c.plain);
    EXPECT_EQ(portOpen(httpsPort), c.secure);

    // For Https = 2 with the ports 8443 and 8080 the line ends in "port https :8443, http :8080".
    // The closing brace belongs to the placeholder, so "{http}" does not match inside "{https}".
    // The result is compared whole, blanks included.
    const std::string line =
        replaced(replaced(c.startLine, "{https}", std::to_string(httpsPort)), "{http}", std::to_string(httpPort));
    EXPECT_TRUE(anyConsoleMessage(server->err(), [&](const std::string& m) { return m == line; })) << server->err();

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(5s), 0);
  }
}

// The port of a listener that is off is not read: it may be empty or anything.
TEST(Listeners, PortsOfListenersThatAreOffAreNotRead) {
  // The values are ones that end the start when their listener is on: the StartUp cases refuse
  // 99999 as an HTTP port and an empty HTTP port. A service name of blanks alone counts as no
  // name, so discovery is off.
  const struct {
    const char* name;
    const char* server;  // lines of [server]
    bool secure;         // the one listener is HTTPS
  } cases[] = {
      {"HTTPS off, its port empty", "Https = 0\nHttpsPort =", false},
      {"HTTP off", "Https = 1\nHttpPort = 99999", true},
      {"discovery off", "Mdns_servicename =  \nMdns_serviceport = 99999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int httpPort = freePort(), httpsPort = freePort();
    Installation install;
    installCertificate(install);
    // c.server has to stay at the end. In the first case its empty HttpsPort replaces the free
    // port written before it, and in the second its HttpPort replaces the one from configFor.
    install.writeConfig(configFor(database().name(), httpPort,
                                  {{"server", "HttpsPort = " + std::to_string(httpsPort) +
                                                  "\nCrtPath = conf/server.crt\nKeyPath = conf/server.key\n" +
                                                  c.server}}));  // the last of a repeated key counts
    auto server = startServer(install, c.secure ? httpsPort : httpPort);
    EXPECT_TRUE(server->running()) << server->err();
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(5s), 0) << server->err();
  }
}

TEST(Listeners, BothProtocolsKeepServingHttpsWhenThePlainPortIsTaken) {
  const int httpPort = freePort(), httpsPort = freePort();
  httplib::Server squatter;  // holds the plain port
  ASSERT_TRUE(squatter.bind_to_port("0.0.0.0", httpPort));
  Installation install;
  installCertificate(install);
  install.writeConfig(configFor(database().name(), httpPort,
                                {{"server", "Https = 2\nHttpsPort = " + std::to_string(httpsPort) +
                                                "\nCrtPath = conf/server.crt\nKeyPath = conf/server.key"}}));
  auto server = startServer(install, httpsPort);
  std::this_thread::sleep_for(300ms);  // the plain listener has failed by now
  httplib::SSLClient client("127.0.0.1", httpsPort);
  client.enable_server_certificate_verification(false);
  client.set_connection_timeout(3);
  client.set_read_timeout(3);
  // Several requests after the pause, so that a server which shuts down shortly after losing its
  // plain listener is noticed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(statusOf(client.Get("/swagger/index.html")), 200);
  EXPECT_TRUE(server->running()) << server->err();
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(5s), 0) << server->err();
}

// Each signal gets its own server, since the first one ends it. The farewell is looked for only
// after wait, when the output is complete, and the exit status must be 0, not death by the signal.
TEST(Stop, SignalsEndTheServerCleanly) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(number));
    const int port = freePort();
    Installation install;
    install.writeConfig(configFor(database().name(), port));
    auto server = startServer(install, port);
    server->signal(number);
    EXPECT_EQ(server->wait(5s), 0);
    EXPECT_NE(server->out().find("程序被关闭\n"), std::string::npos) << server->out();
  }
}

// ---------------------------------------------------------------------------

// One server for the checks that need it running but leave it as it was.
class RunningServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = freePort();
    install_ = std::make_unique<Installation>();
    install_->writeConfig(configFor(database().name(), port_));
    server_ = startServer(*install_, port_);
  }
  // The process is stopped and its object released before the installation, so the server does not
  // lose its folder while it is still running.
  static void TearDownTestSuite() {
    server_->signal(SIGTERM);
    server_->wait(5s);
    server_.reset();
    install_.reset();
  }
  // Runs after each test of the suite. A request that brings the server down is thus blamed on the
  // test that sent it, not on the next one, and a process that lives but no longer answers is
  // caught too.
  void TearDown() override {
    EXPECT_TRUE(server_->running()) << server_->err();
    EXPECT_EQ(statusOf(plainClient(port_).Get("/swagger/index.html")), 200);
  }

  // Static because googletest makes a new fixture object for each test, while the server has to
  // outlive them.
  static inline int port_ = 0;
  static inline std::unique_ptr<Installation> install_;
  static inline std::unique_ptr<ChildProcess> server_;
};

// The day's file, whatever the day (a run across midnight may have opened yesterday's).
TEST_F(RunningServer, LogFileOfTheDayIsOpen) {
  const std::string logs = install_->dir() + "runtime/logs/";
  ASSERT_TRUE(fs::is_directory(logs));
  const std::regex dated(R"(log\d{8}\.log)");
  EXPECT_TRUE(std::ranges::any_of(fs::directory_iterator(logs), [&](const fs::directory_entry& e) {
    return e.is_regular_file() && std::regex_match(e.path().filename().string(), dated);
  }));
}

TEST_F(RunningServer, StartUpLinesNameTheVersionAndTheLogFolder) {
  for (const std::string& line :
       {"[info] tmrd " + std::string(host::version()), "[info] log files in " + install_->dir() + "runtime/logs/"}) {
    EXPECT_TRUE(anyConsoleMessage(server_->err(), [&](const std::string& m) { return m == line; })) << line << "\n"
                                                                                                    << server_->err();
  }
  // This configuration has a secret, so the warning that AnEmptyJwtSecretIsReportedAtStart expects
  // must be absent here.
  EXPECT_FALSE(
      anyConsoleMessage(server_->err(), [](const std::string& m) { return m.find("JwtSecret") != std::string::npos; }));
}

// The executable opens the picture library only for the first thumbnail.
TEST(Pictures, TheRunningServerMakesThumbnails) {
  Installation install;
  const int port = freePort();
  install.writeConfig(configFor(database().name(), port,
                                {{"app",
                                  "ImageSavePath = uploads/images/\nImageMaxSize = 1\nImageAllowExts = .png\n"
                                  "ThumbnailSavePath = uploads/thumbnail/\nThumbnailMaxWidth = 4\n"
                                  "ThumbnailMaxHeight = 4"}}));
  auto server = startServer(install, port);
  // 8 × 4 pixels of one colour.
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00\x04\x08\x02"
      "\x00\x00\x00\x3c\xaf\xe9\xa7\x00\x00\x00\x11\x49\x44\x41\x54\x78\xda\x63\x38\x91\x62\x84\x15\x31\x50\x4f"
      "\x02\x00\x9f\x1c\x2b\xc1\xaa\x0d\x36\x91\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      74);
  const httplib::MultipartFormDataItems form{{"file", png, "dot.png", "image/png"}};
  auto answer =
      plainClient(port).Post("/authdata/uploaderimage", {{"token", testing_support::AppServer::token("clerk")}}, form);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200) << answer->body;
  // A missing member gives an empty name instead of an exception, so the assertion below can show
  // the whole answer.
  const std::string name = nlohmann::json::parse(answer->body).value("filename", "");
  ASSERT_FALSE(name.empty()) << answer->body;
  // Scaled to 4 × 2 (a picture the library could not read would be copied as it is).
  const std::string thumbnail = readFile(install.dir() + "uploads/thumbnail/" + name);
  // Guards the next line: readFile gives an empty string for a missing thumbnail, and substr
  // throws when its start lies beyond the end.
  ASSERT_GE(thumbnail.size(), 24u);
  // A PNG opens with 8 bytes of signature, 4 of chunk length and the 4 letters IHDR; width and
  // height follow at byte 16, four bytes each, highest first. A picture of 8 × 4 fitted into 4 × 4
  // is halved to 4 × 2. The expected string needs its length given, because it begins with zero
  // bytes.
  EXPECT_EQ(thumbnail.substr(16, 8), std::string("\0\0\0\x04\0\0\0\x02", 8)) << "IHDR width and height";
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(5s), 0);
}

// The health route gives signed-in users what the admin listener's /ready says, when it is on.
TEST(Health, TheMainListenerAnswersWhatReadySays) {
  for (const bool admin : {true, false}) {
    Installation install;
    const int port = freePort();
    // Port 0 leaves the admin listener off, and the health route then has nothing to pass on.
    const std::string adminPort = admin ? std::to_string(freePort()) : "0";
    install.writeConfig(configFor(database().name(), port, {{"server", "AdminPort = " + adminPort}}));
    auto server = startServer(install, port);
    auto answer = plainClient(port).Get("/authdata/health", {{"token", testing_support::AppServer::token("clerk")}});
    ASSERT_TRUE(answer);
    const auto data = nlohmann::json::parse(answer->body).at("data");
    if (admin) {
      auto ready = plainClient(std::stoi(adminPort)).Get("/ready");
      ASSERT_TRUE(ready);
      const auto said = nlohmann::json::parse(ready->body);
      // `reasons` may be absent from /ready but is expected from the health route, as an empty
      // list in that case. The two requests follow one another, so they agree only as long as the
      // readiness does not change in between.
      EXPECT_EQ(data, (nlohmann::json{{"admin", true},
                                      {"ready", said.at("ready")},
                                      {"reasons", said.value("reasons", nlohmann::json::array())}}))
          << ready->body;
    } else {
      // The object is compared whole: without the admin listener there must be no `ready` or
      // `reasons` that could be mistaken for a finding.
      EXPECT_EQ(data, (nlohmann::json{{"admin", false}}));
    }
    auto unsigned_ = plainClient(port).Get("/authdata/health");  // the token check comes first
    ASSERT_TRUE(unsigned_);
    EXPECT_EQ(unsigned_->body.find("ready"), std::string::npos) << unsigned_->body;
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(5s), 0);
  }
}

TEST(StartUp, AnEmptyJwtSecretIsReportedAtStart) {
  Installation install;
  const int port = freePort();
  // The text of the finished configuration is edited, so the key appears once, with nothing after
  // it. Should configFor write that line differently, nothing would be replaced and the check for
  // the warning below would fail.
  install.writeConfig(replaced(configFor(database().name(), port), "JwtSecret = test-secret", "JwtSecret ="));
  auto server = startServer(install, port);
  EXPECT_TRUE(anyConsoleMessage(server->err(), [](const std::string& m) {
    return m == "[warn] [app] JwtSecret is empty: no token can be signed, so every login fails until it is set";
  })) << server->err();
  EXPECT_TRUE(server->running());  // the open routes still serve
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(5s), 0);
}

TEST_F(RunningServer, OversizedHeadersAreRefused) {
  httplib::Headers headers;
  // 200 headers of 6000 characters make about 1.2 million bytes. The numbered names keep them
  // apart. The server has to answer with 431; a connection that is merely dropped shows up as -1.
  for (int i = 0; i < 200; ++i) headers.emplace("X-Filler-" + std::to_string(i), std::string(6000, 'a'));
  EXPECT_EQ(statusOf(plainClient(port_).Get("/swagger/index.html", headers)), 431);
}

TEST_F(RunningServer, MalformedRequestLineIsAnswered) {
  // A bare socket, because an HTTP client always sends a well-formed request line.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  timeval timeout{3, 0};
  // Makes recv give up after three seconds, so a server that never answers ends the loop below and
  // the test fails instead of hanging.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string garbage = "GARBAGE\r\n\r\n";
  // MSG_NOSIGNAL turns a connection already closed by the server into an error code; otherwise
  // SIGPIPE would end the whole test program. The line sent has neither a path nor an HTTP
  // version.
  ASSERT_EQ(send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL), static_cast<ssize_t>(garbage.size()));
  std::string reply;
  char buffer[1024];
  // The head may arrive in pieces, so they are gathered until the blank line that closes it. If
  // the server closes or the time runs out first, the check after the loop judges what has come so
  // far.
  while (reply.find("\r\n\r\n") == std::string::npos) {  // the head of the answer is enough
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
}

}  // namespace
