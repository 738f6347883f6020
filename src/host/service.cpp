#include "host/service.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace host {
namespace {

namespace fs = std::filesystem;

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

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::expected<void, std::string> systemctl(std::initializer_list<const char*> args) {
  std::vector<const char*> argv{"systemctl"};
  argv.insert(argv.end(), args);
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return std::unexpected("cannot start systemctl");
  if (child == 0) {
    execvp("systemctl", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string command = "systemctl";
  for (const char* a : args) command += std::string(" ") + a;
  return std::unexpected("\"" + command + "\" failed with status " + std::to_string(WEXITSTATUS(status)));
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
  return Service(std::move(config));
}

bool Service::managedBySystemctl() const {
  const char* dir = std::getenv("TMRD_SYSTEMD_DIR");
  return !dir || !*dir;
}

std::string Service::unitPath() const {
  const char* dir = std::getenv("TMRD_SYSTEMD_DIR");
  const std::string base = (dir && *dir) ? dir : "/etc/systemd/system";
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
  text += "ExecStart=\"" + unitValue(config_.Executable) + "\"\n";
  text += "WorkingDirectory=\"" + unitValue(config_.WorkingDirectory) + "\"\n";
  text += "Restart=always\nRestartSec=5\n\n";
  text += "[Install]\nWantedBy=multi-user.target\n";
  return text;
}

std::expected<void, std::string> Service::Install() const {
  const std::string path = unitPath();
  std::error_code ec;
  if (fs::exists(path, ec)) return std::unexpected("Init already exists: " + path);
  {
    std::ofstream unit(path);
    if (!unit) return std::unexpected("cannot write " + path);
    unit << unitText();
    if (!unit.flush()) return std::unexpected("cannot write " + path);
  }
  if (!managedBySystemctl()) return {};
  if (auto r = systemctl({"daemon-reload"}); !r) return r;
  const std::string unit = config_.Name + ".service";
  return systemctl({"enable", unit.c_str()});
}

std::expected<void, std::string> Service::Uninstall() const {
  const std::string path = unitPath();
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::unexpected("Failed to find " + path);
  const std::string unit = config_.Name + ".service";
  if (managedBySystemctl()) {
    // A unit that is not enabled or not running is still removed.
    (void)systemctl({"disable", unit.c_str()});
    (void)systemctl({"stop", unit.c_str()});
  }
  if (!fs::remove(path, ec)) return std::unexpected("cannot remove " + path + ": " + ec.message());
  if (managedBySystemctl()) return systemctl({"daemon-reload"});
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

void Service::Run(const std::function<void()>& start, const std::function<void()>& stop) const {
  blockStopSignals();
  start();
  sigset_t signals = stopSignals();
  int received = 0;
  sigwait(&signals, &received);
  stop();
}

}  // namespace host
