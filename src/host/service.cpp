#include "host/service.hpp"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/descriptor.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;

const char* const systemUnitDirectory = "/etc/systemd/system";

// systemd unit values are single lines; a specifier "%" is written "%%".
std::string unitValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

// One double-quoted word of a unit line (ExecStart=, ReadWritePaths=): a
// blank stays inside the word, \ and " are escaped. On a command line "$"
// would start a variable and is written "$$".
std::string quotedWord(const std::string& text, bool commandLine) {
  std::string out = "\"";
  for (char c : unitValue(text)) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '$' && commandLine) out += '$';
    out += c;
  }
  return out + "\"";
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool isAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/' && !hasLineBreak(path); }

// A name useradd takes on every distribution: lower case, digits, - and _.
bool isPlainUserName(const std::string& name) {
  if (name.empty() || name.size() > 31) return false;
  if (!std::islower(static_cast<unsigned char>(name.front())) && name.front() != '_') return false;
  return std::ranges::all_of(name, [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' ||
           c == '-';
  });
}

// The folders in normal form, without the ones that lie below another of them.
std::vector<std::string> outermostFolders(const std::vector<std::string>& paths) {
  std::vector<std::string> normal;
  for (const auto& p : paths) {
    std::string folder = fs::path(p).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    normal.push_back(folder);
  }
  std::ranges::sort(normal);
  const auto below = [](const std::string& inner, const std::string& outer) {
    return inner == outer || outer == "/" || inner.starts_with(outer + "/");
  };
  std::vector<std::string> kept;
  for (const auto& folder : normal) {
    if (std::ranges::none_of(kept, [&](const std::string& k) { return below(folder, k); })) kept.push_back(folder);
  }
  return kept;
}

// Runs a program found on PATH and waits for it; its output goes where ours goes.
std::expected<void, std::string> runProgram(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return std::unexpected("cannot start " + args.front());
  if (child == 0) {
    execvp(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string command;
  for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
  return std::unexpected("\"" + command + "\" failed with status " + std::to_string(WEXITSTATUS(status)));
}

std::expected<void, std::string> systemctl(std::initializer_list<std::string> args) {
  std::vector<std::string> command{"systemctl"};
  command.insert(command.end(), args);
  return runProgram(command);
}

struct Owner {
  uid_t uid;
  gid_t gid;
};

std::optional<Owner> findUser(const std::string& name) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return Owner{found->pw_uid, found->pw_gid};
}

// The service's own account: a system user that cannot log in and has no home.
std::expected<Owner, std::string> systemUser(const std::string& name) {
  if (auto existing = findUser(name)) return *existing;
  auto made = runProgram({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                          "--shell", "/usr/sbin/nologin", name});
  if (!made) return std::unexpected("cannot create the service user " + name + ": " + made.error());
  if (auto created = findUser(name)) return *created;
  return std::unexpected("the service user " + name + " was created but cannot be found");
}

// Hands the folder and everything below it to the service user (log files of
// earlier runs as root included); symbolic links are not followed.
std::expected<void, std::string> giveTo(const std::string& folder, Owner owner, const std::string& user) {
  const auto give = [&](const fs::path& path) -> std::expected<void, std::string> {
    if (lchown(path.c_str(), owner.uid, owner.gid) == 0) return {};
    return std::unexpected("cannot give " + path.string() + " to " + user + ": " + std::strerror(errno));
  };
  if (auto r = give(folder); !r) return r;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto r = give(it->path()); !r) return r;
  }
  if (ec) return std::unexpected("cannot read " + folder + ": " + ec.message());
  return {};
}

}  // namespace

std::expected<Service, std::string> Service::create(ServiceConfig config) {
  if (config.Name.empty()) return std::unexpected("Config.Name field is required.");
  for (char c : config.Name) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '@';
    if (!plain) return std::unexpected("service name \"" + config.Name + "\" may hold only letters, digits and -_.@");
  }
  if (hasLineBreak(config.DisplayName) || hasLineBreak(config.Description)) {
    return std::unexpected("service display name and description must be single lines");
  }
  if (!isPlainUserName(config.User)) {
    return std::unexpected("service user \"" + config.User +
                           "\" must be a lower-case name of letters, digits, - and _ (at most 31 characters)");
  }
  for (const std::string* path : {&config.Executable, &config.WorkingDirectory}) {
    if (!isAbsolutePath(*path)) return std::unexpected("service path \"" + *path + "\" must be absolute");
  }
  for (const auto& path : config.WritablePaths) {
    if (!isAbsolutePath(path)) return std::unexpected("service path \"" + path + "\" must be absolute");
  }
  return Service(std::move(config));
}

bool Service::installsIntoSystem() const {
  const char* dir = std::getenv("TMRD_SYSTEMD_DIR");
  return !dir || !*dir;
}

std::string Service::unitPath() const {
  const char* dir = std::getenv("TMRD_SYSTEMD_DIR");
  const std::string base = (dir && *dir) ? dir : systemUnitDirectory;
  return base + "/" + config_.Name + ".service";
}

std::string Service::unitText() const {
  std::string description = config_.DisplayName.empty() ? config_.Name : config_.DisplayName;
  std::string text = "[Unit]\n";
  text += "Description=" + unitValue(description) + "\n";
  if (!config_.Description.empty()) text += "X-Description=" + unitValue(config_.Description) + "\n";
  text += "After=network-online.target mariadb.service\n";
  text += "Wants=network-online.target\n\n";
  text += "[Service]\n";
  text += "ExecStart=" + quotedWord(config_.Executable, true) + "\n";
  // Taken as it stands, quotes included: an absolute path is written bare.
  text += "WorkingDirectory=" + unitValue(config_.WorkingDirectory) + "\n";
  text += "User=" + config_.User + "\n";
  text += "Restart=always\nRestartSec=5\n";
  // The service sees the file system read-only but for its own folders, no
  // home directories and a /tmp of its own, and cannot gain privileges; it
  // keeps only the right to listen on ports below 1024.
  text += "NoNewPrivileges=yes\n";
  text += "ProtectSystem=strict\n";
  if (const auto writable = outermostFolders(config_.WritablePaths); !writable.empty()) {
    text += "ReadWritePaths=";
    for (size_t i = 0; i < writable.size(); ++i) text += (i ? " " : "") + quotedWord(writable[i], false);
    text += "\n";
  }
  text += "PrivateTmp=yes\n";
  text += "ProtectHome=yes\n";
  text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  text += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n\n";
  text += "[Install]\nWantedBy=multi-user.target\n";
  return text;
}

std::expected<void, std::string> Service::Install() const {
  const std::string path = unitPath();
  std::error_code ec;
  if (fs::exists(path, ec)) return std::unexpected("Init already exists: " + path);
  // systemd does not start a unit whose ReadWritePaths= are missing.
  for (const auto& folder : config_.WritablePaths) {
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot create " + folder + ": " + ec.message());
  }
  if (installsIntoSystem()) {
    auto owner = systemUser(config_.User);
    if (!owner) return std::unexpected(owner.error());
    for (const auto& folder : outermostFolders(config_.WritablePaths)) {
      if (auto given = giveTo(folder, *owner, config_.User); !given) return given;
    }
  }
  {
    std::ofstream unit(path);
    if (!unit) return std::unexpected("cannot write " + path);
    unit << unitText();
    if (!unit.flush()) return std::unexpected("cannot write " + path);
  }
  if (!installsIntoSystem()) return {};
  if (auto r = systemctl({"daemon-reload"}); !r) return r;
  return systemctl({"enable", config_.Name + ".service"});
}

std::expected<void, std::string> Service::Uninstall() const {
  const std::string path = unitPath();
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::unexpected("Failed to find " + path);
  const std::string unit = config_.Name + ".service";
  if (installsIntoSystem()) {
    // A unit that is not enabled or not running is still removed.
    (void)systemctl({"disable", unit});
    (void)systemctl({"stop", unit});
  }
  if (!fs::remove(path, ec)) return std::unexpected("cannot remove " + path + ": " + ec.message());
  if (installsIntoSystem()) return systemctl({"daemon-reload"});
  return {};
}

namespace {
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}
}  // namespace

void blockStopSignals() {
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

std::jthread onStopSignal(std::function<void()> stopped) {
  // The stop signals arrive on one descriptor and the thread's own stop on
  // another, so it ends at once either way: its owner waits for it at the end
  // of `push-now`.
  const sigset_t signals = stopSignals();
  return std::jthread([stopped = std::move(stopped), arrived = Descriptor(::signalfd(-1, &signals, SFD_CLOEXEC)),
                       ended = Descriptor(::eventfd(0, EFD_CLOEXEC))](const std::stop_token& stop) {
    std::stop_callback wake(stop, [&ended] {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(ended.get(), &one, sizeof one);
    });
    pollfd watched[2] = {{ended.get(), POLLIN, 0}, {arrived.get(), POLLIN, 0}};
    const nfds_t count = arrived.get() >= 0 ? 2 : 1;  // without a signal descriptor: only the stop
    while (!stop.stop_requested()) {
      if (::poll(watched, count, -1) <= 0 || count < 2 || (watched[1].revents & POLLIN) == 0) continue;
      signalfd_siginfo received{};
      if (::read(arrived.get(), &received, sizeof received) == static_cast<ssize_t>(sizeof received)) {
        stopped();
        return;
      }
    }
  });
}

void Service::Run(const std::function<void()>& start, const std::function<void()>& stop) const {
  blockStopSignals();
  // start runs with the signals already blocked, so threads it creates inherit the mask, and a
  // signal that arrives meanwhile stays pending until sigwait takes it.
  start();
  sigset_t signals = stopSignals();
  int received = 0;
  sigwait(&signals, &received);
  stop();
}

}  // namespace host
