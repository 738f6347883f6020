// tmrd: start-up in a fixed order, then install, remove or run the service
// (or one partner push run by hand: push-now). --version and --help answer
// before anything starts; migrate right after the configuration is read.
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/server.hpp"
#include "auth/users.hpp"
#include "core/context.hpp"
#include "db/migrations.hpp"
#include "endpoint/request.hpp"
#include "host/config.hpp"
#include "host/console.hpp"
#include "host/logging.hpp"
#include "host/service.hpp"
#include "host/version.hpp"
#include "partner/partner.hpp"

namespace {

std::string executablePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

[[noreturn]] void endProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);  // nothing to drain: all state lives in the database
}

// The database engine and catalogue over the settings, checked with one round
// trip; the process ends when the database cannot be used.
std::unique_ptr<core::AppContext> openContext() {
  auto database = core::databaseConfig(setting::DatabaseSetting);
  if (!database) host::fatal(database.error());
  setting::Settings settings{setting::CurrentPath, setting::AppSetting, setting::ServerSetting,
                             setting::DatabaseSetting, setting::CommSetting};
  auto ctx = std::make_unique<core::AppContext>(std::move(settings), std::move(*database));
  if (setting::SnowIds) ctx->ids.emplace(std::move(*setting::SnowIds));
  if (auto alive = ctx->pool.ping(); !alive) host::fatal(alive.error().message);
  return ctx;
}

// `tmrd migrate`: the database brought up to this executable's layout with the
// pool over [database] alone. No catalogue (its table may still have an older
// layout), no log file, no listener.
int migrateNow() {
  auto database = core::databaseConfig(setting::DatabaseSetting);
  if (!database) {
    host::consoleLine("migrate: " + database.error());
    return 1;
  }
  db::Pool pool(std::move(*database));
  auto done = db::migrate(pool, db::builtInMigrations(),
                          [](const db::Migration& m) { std::cout << "migrate: " << m.name << std::endl; });
  if (!done) {
    host::consoleLine("migrate: " + done.error());
    return 1;
  }
  std::cout << "migrate: at version " << *done << std::endl;
  return 0;
}

// A database at another version than this executable still serves (a newer
// one may well work); the operator is told what to do about it.
void checkSchemaVersion(core::AppContext& ctx) {
  if (auto warning = db::versionWarning(ctx.pool, db::builtInMigrations())) {
    host::consoleLine("[warn] " + *warning);
    logging::Info("schema version:", *warning);
  }
}

// One push run by hand (operators re-sending, or trying the link): both
// pushes with this installation's configuration, then the counts.
int pushNow(core::AppContext& ctx) {
  if (ctx.settings.server.BOVIS != "1") {
    host::consoleLine("push-now: the partner link is off ([server] BOVIS is not 1); nothing sent");
    return 1;
  }
  // Ctrl-C or SIGTERM ends the run between two records; the plans already taken stay marked.
  std::stop_source stopping;
  std::jthread watcher = host::onStopSignal([&stopping] {
    host::consoleLine("push-now: stopping after the record being sent");
    stopping.request_stop();
  });
  auto summary = partner::PostTmrData(ctx, stopping.get_token());
  watcher = {};
  if (!summary) {
    host::consoleLine("push-now: " + summary.error() + "; nothing sent");
    return 1;
  }
  std::cout << "push-now: " << partner::describe(*summary) << std::endl;
  // A plan left unsent (or a selection that failed) makes a failed run: say why.
  const auto sentAll = [](const char* name, const partner::PushCount& count) {
    if (count.failed > 0) host::consoleLine(std::string("push-now: ") + name + " failed: " + count.firstError);
    return count.failed == 0;
  };
  if (!summary->endedEarly.empty()) host::consoleLine("push-now: ended early: " + summary->endedEarly);
  const bool loads = sentAll("loads", summary->loads);
  const bool deliveries = sentAll("deliveries", summary->deliveries);
  return loads && deliveries ? 0 : 1;
}

const char* const usage =
    "Usage: tmrd [COMMAND]\n"
    "The TMR feeding server. Reads conf/app.ini beside the executable; every command\n"
    "but --version, --help and migrate first opens the database and the log file.\n"
    "\n"
    "  (none)     run the server until SIGINT or SIGTERM\n"
    "  install    write and enable the systemd unit <ServerName>.service, creating\n"
    "             the service user ([server] ServiceUser) when absent\n"
    "  remove     disable, stop and delete that unit\n"
    "  push-now   push the feeding records to the partner platform once, then exit\n"
    "  migrate    bring the database ([database]) up to this version's layout,\n"
    "             applying the migrations it lacks in order, then exit\n"
    "  --version  print the version and exit\n"
    "  --help     print this text and exit\n"
    "\n"
    "install, remove, push-now and migrate exit with status 1 when they fail.\n";

// The directories the installed service writes, absolute: the runtime folder
// (which holds the log folder) and the upload folders.
std::vector<std::string> writablePaths() {
  const setting::App& a = setting::AppSetting;
  std::vector<std::string> paths;
  for (const std::string* relative :
       {&a.RuntimeRootPath, &a.FileSavePath, &a.ImageSavePath, &a.ThumbnailSavePath, &a.UploadFilesPath}) {
    paths.push_back(setting::CurrentPath + *relative);
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  // A fixed threshold: buffers of large answers and bodies are mapped and given back when freed.
  // glibc's sliding one rises to the largest buffer freed, and the arenas of the worker threads
  // then keep that much each after a burst of large requests.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  host::blockStopSignals();                  // before any thread exists, so only the service wrapper takes them
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // request tracing reaches the journal line by line

  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "--version") {
    std::cout << "tmrd " << host::version() << std::endl;
    endProcess(0);
  }
  if (command == "--help") {
    std::cout << usage;
    endProcess(0);
  }

  host::consoleLine("[info] tmrd " + std::string(host::version()));
  setting::Setup("");
  // Before anything that reads the tables: migrate is how an older layout becomes the current one.
  if (command == "migrate") endProcess(migrateNow());
  auto ctx = openContext();
  logging::Setup();
  host::consoleLine("[info] " + endpoint::tokenFreeMode(ctx->settings.server));
  if (ctx->settings.app.JwtSecret.empty()) {
    // Said now, not at the first login that fails.
    host::consoleLine("[warn] [app] JwtSecret is empty: no token can be signed, so every login fails until it is set");
  }
  checkSchemaVersion(*ctx);
  auth::checkPasswordColumn(*ctx);

  const setting::Server& s = setting::ServerSetting;
  auto service = host::Service::create({s.ServerName, s.DisplayName, s.Description, executablePath(),
                                        setting::CurrentPath, s.ServiceUser, writablePaths()});
  if (!service) {
    std::cout << service.error() << " service.New() err " << service.error() << std::endl;
    endProcess(1);
  }

  if (command == "push-now") endProcess(pushNow(*ctx));
  if (command == "install") {
    auto done = service->Install();
    std::cout << (done ? "install success" : "install err " + done.error()) << std::endl;
    endProcess(done ? 0 : 1);
  }
  if (command == "remove") {
    auto done = service->Uninstall();
    std::cout << (done ? "Uninstall success" : "Uninstall err " + done.error()) << std::endl;
    endProcess(done ? 0 : 1);
  }

  service->Run([&ctx] { std::thread([&ctx] { app::run(*ctx); }).detach(); },
               [] { std::cout << "程序被关闭" << std::endl; });
  endProcess(0);
}
